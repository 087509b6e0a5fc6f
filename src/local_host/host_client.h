// The Work lane's only JSON channel to the Work host: the token, one bounded request, and the
// removal of the token from whatever comes back.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "local_host/failure.h"
#include "local_host/work_config.h"

namespace orv::local_host {

using json::Json;

// Reads and checks `work.token` in the state directory (again for every request).
std::expected<std::string, HostFailure> read_host_token(const std::filesystem::path& state_dir);

// One JSON request to the host: bounded, checked, and with the token removed from the answer.
// `allow_503` lets a 503 through like a 2xx (only the health request uses it).
std::expected<Json, HostFailure> host_request(const WorkConfig& config, std::string_view method, std::string_view path,
                                              const std::optional<Json>& body, bool allow_503 = false);

// Drops token-like members at any depth and replaces the token text wherever it appears.
Json redact_host_value(const Json& value, std::string_view token);
// The same, changing `value` itself: nothing is copied where there is nothing to redact.
void redact_host_value_in_place(Json& value, std::string_view token);
// Whether redaction would change anything: a secret member or the token anywhere (no copies).
bool needs_redaction(const Json& value, std::string_view token);

}  // namespace orv::local_host
