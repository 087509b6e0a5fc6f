// What the user asks the Work host for, checked before anything is sent.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "local_host/failure.h"

namespace orv::local_host {

// The canonical lower-case text of a task id (a UUID written in lower case).
std::expected<std::string, HostFailure> parse_task_id(std::string_view text);

// The trimmed title: 1 to 256 bytes.
std::expected<std::string, HostFailure> check_title(std::string_view title);

struct SendInput {
  std::string prompt;                  // trimmed
  std::optional<std::string> preset;   // unchanged
  std::optional<json::Json> sampling;  // an object, unchanged
};
std::expected<SendInput, HostFailure> check_send_options(std::string_view prompt,
                                                         const std::optional<std::string>& preset,
                                                         const std::optional<json::Json>& sampling);

}  // namespace orv::local_host
