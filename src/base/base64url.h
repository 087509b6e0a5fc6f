// base64url decoding (RFC 4648 section 5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Decodes the URL-safe alphabet. Trailing '=' padding is allowed but not required; when
// present it must complete the last group exactly. Any other character refuses the input.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace orv
