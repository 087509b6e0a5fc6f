// What a service answer and a request header may hold: bounded string members, the texts of
// refusals by status, and header-safe values.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/service_error.h"
#include "base/json.h"

namespace orv::api {

// The failure for a status of 400 or more: the text by status and host, then an accepted support
// code from the error body and an accepted trace identifier.
ServiceError status_error(int status, bool auth_host, const std::optional<std::string>& error_body,
                          const std::optional<std::string>& trace);

// The string member `key` of an object, at most `max_chars` Unicode scalar values long.
std::expected<std::string, ServiceError> string_field(const json::Json& value, std::string_view key,
                                                      std::size_t max_chars);

// True for text that may go into a header value: no C0 control character and no DEL, the bytes
// that could end a header line or corrupt it.
bool is_header_safe(std::string_view value);

}  // namespace orv::api
