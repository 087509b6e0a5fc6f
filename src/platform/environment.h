// Environment variables as the system holds them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// The value as a path, unchanged (bytes on POSIX, UTF-16 on Windows); none when unset.
std::optional<std::filesystem::path> environment_path(const char* name);

// The value as a path, but none when it is not valid Unicode (unpaired surrogates on Windows,
// ill-formed UTF-8 elsewhere) as well as when unset.
std::optional<std::filesystem::path> environment_unicode_path(const char* name);

// The value as UTF-8 text; none when unset or not valid Unicode.
std::optional<std::string> environment_text(const char* name);

}  // namespace orv::platform
