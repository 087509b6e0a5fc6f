// What a message and its references must be before anything of them is sent or kept.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/service_error.h"

namespace orv::protocol {

inline constexpr std::size_t kMaxMessageBytes = 16384;

// The same text when it is a conversation reference (lower-case canonical version-4 UUID text),
// else "Invalid conversation reference.".
std::expected<std::string, api::ServiceError> parse_reference(std::string_view text);

// The trimmed message: 1 to 16384 bytes, no control character but tab, line feed, carriage return.
std::expected<std::string, api::ServiceError> check_message_text(std::string_view text);

}  // namespace orv::protocol
