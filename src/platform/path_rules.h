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

enum class PathStyle { Windows, Posix };

// The rules of the platform the program runs on.
constexpr PathStyle kNativePathStyle =
#ifdef _WIN32
    PathStyle::Windows;
#else
    PathStyle::Posix;
#endif

// The rules of `style`, the running platform's by default.
PathClass classify_path(std::string_view path, PathStyle style = kNativePathStyle);

}  // namespace orv::platform
