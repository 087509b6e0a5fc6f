// The Work lane's failures are the user's texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orv::local {

inline std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace orv::local
