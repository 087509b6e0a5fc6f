// The Work lane's only JSON channel to the Work host, and the rules for what goes to it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "local/work_config.h"

namespace orv::local {

using json::Json;

// Reads and checks `work.token` in the state directory (again for every request).
std::expected<std::string, std::string> read_host_token(const std::filesystem::path& state_dir);

// One JSON request to the host: bounded, checked, and with the token removed from the answer.
// `allow_503` lets a 503 through like a 2xx (only the health request uses it).
std::expected<Json, std::string> host_request(const WorkConfig& config, std::string_view method,
                                              std::string_view path, const std::optional<Json>& body,
                                              bool allow_503 = false);

std::string host_status_text(int status);

// Drops token-like members at any depth and replaces the token text wherever it appears.
Json redact_host_value(const Json& value, std::string_view token);
// The same, changing `value` itself: nothing is copied where there is nothing to redact.
void redact_host_value_in_place(Json& value, std::string_view token);

// The canonical lower-case text of a task id, or "Select a valid local task.".
std::expected<std::string, std::string> parse_task_id(std::string_view text);

// The trimmed title, or the refusal text.
std::expected<std::string, std::string> check_title(std::string_view title);

struct SendInput {
  std::string prompt;                 // trimmed
  std::optional<std::string> preset;  // unchanged
  std::optional<Json> sampling;       // an object, unchanged
};
std::expected<SendInput, std::string> check_send_options(std::string_view prompt,
                                                          const std::optional<std::string>& preset,
                                                          const std::optional<Json>& sampling);

// Yes-or-no checks of the host's records; the caller chooses the text.
bool check_health(const Json& v);
bool check_workspace(const Json& v);
bool check_task_list(const Json& v);
bool check_task_summary(const Json& v);
bool check_turn(const Json& v, std::string_view task_id);
bool check_tool_call(const Json& v);
bool is_turn_phase(std::string_view phase);

}  // namespace orv::local
