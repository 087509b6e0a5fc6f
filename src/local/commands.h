// The bodies of the seven Work lane commands. Each returns the JSON result or the user's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "local/failure.h"
#include "local/local_app.h"

namespace orv::local {

using json::Json;

// Argument `options` of local_send.
struct SendOptions {
  std::string prompt;
  std::optional<std::string> preset;
  std::optional<Json> sampling;
};

// Argument `request` of local_request.
struct SubscribeRequest {
  std::string session_id;
  std::uint64_t epoch = 0;
};
struct DetachRequest {
  std::uint64_t epoch = 0;
};
struct RenameRequest {
  std::string session_id;
  std::string title;
};
using LocalRequest = std::variant<SubscribeRequest, DetachRequest, RenameRequest>;

// Shape checks for the two structured arguments; nothing means the bridge refuses the call.
std::optional<SendOptions> parse_send_options(const Json& value);
std::optional<LocalRequest> parse_local_request(const Json& value);

using Result = std::expected<Json, Failure>;

Json local_bootstrap(const LocalApp& app);
Result local_new_session(const LocalApp& app, const std::string& title);
Result local_open_session(const LocalApp& app, const std::string& session_id);
Result local_send(const LocalApp& app, const std::string& session_id, const SendOptions& options);
Result local_cancel(const LocalApp& app, const std::string& session_id);
Result local_consent(const LocalApp& app, const std::string& session_id, std::uint64_t epoch,
                     const std::string& request_id, const std::string& decision);
Result local_request(const LocalApp& app, const LocalRequest& request);

}  // namespace orv::local
