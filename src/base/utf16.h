// UTF-16 text as the Windows interfaces take and give it, converted to and from UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::text {

// Nothing when `utf8` is not well-formed UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// Nothing when `utf16` holds an unpaired surrogate, so it is not Unicode text.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// True when every surrogate is part of a pair.
bool is_valid_utf16(std::u16string_view utf16);

}  // namespace orv::text
