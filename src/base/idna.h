// Domain names to their ASCII form, by UTS #46 as the URL standard sets it: non-transitional,
// bidi and joiner checks on, no STD3 rules, no hyphen or DNS length checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::idna {

// The ASCII form, or nothing when the domain is refused.
std::optional<std::string> to_ascii(std::string_view domain);

// Which implementation answers: "icu" (the library on Linux, the system's icu.dll on Windows),
// "IdnToAscii" (older Windows, and Wine, which has no icu.dll) or "none".
std::string_view backend();

}  // namespace orv::idna
