// Pure path-syntax rules for both path styles; nothing touches the file system.
#pragma once

#include <string_view>

namespace orv::platform {

enum class PathClass {
  LocalAbsolute,    // absolute and on a local drive / the local root
  NotAbsolute,      // relative, drive-relative or rooted without a drive
  NetworkOrDevice,  // a share, a device path or another prefixed form
};

// Windows rules: "C:\x" and "\\?\C:\x" are local; "\\server\share", "\\?\UNC\...",
// "\\.\device" and other verbatim prefixes are not; "C:x", "\x" and "x" are not absolute.
PathClass classify_windows_path(std::string_view path);

// POSIX rules: absolute means a leading '/'; exactly two leading slashes name a network path.
PathClass classify_posix_path(std::string_view path);

// The rule of the platform the program runs on.
PathClass classify_native_path(std::string_view path);

}  // namespace orv::platform
