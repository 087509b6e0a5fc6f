#include "platform/path_rules.h"

namespace orv::platform {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

PathClass classify_windows_path(std::string_view p) {
  // Drive letter, colon and a root separator.
  if (p.size() >= 2 && is_alpha(p[0]) && p[1] == ':')
    return (p.size() >= 3 && is_sep(p[2])) ? PathClass::LocalAbsolute : PathClass::NotAbsolute;
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    // Verbatim paths: only "\\?\C:" (with a drive) counts as a local disk.
    if (p.size() >= 4 && p[2] == '?' && p[3] == '\\') {
      const std::string_view rest = p.substr(4);
      if (rest.size() >= 2 && is_alpha(rest[0]) && rest[1] == ':') return PathClass::LocalAbsolute;
      return PathClass::NetworkOrDevice;  // \\?\UNC\..., \\?\Volume{...}, ...
    }
    // Shares "\\server\share" and device paths "\\.\name".
    return PathClass::NetworkOrDevice;
  }
  return PathClass::NotAbsolute;
}

PathClass classify_posix_path(std::string_view p) {
  if (p.empty() || p[0] != '/') return PathClass::NotAbsolute;
  if (p.size() >= 2 && p[1] == '/' && (p.size() == 2 || p[2] != '/')) return PathClass::NetworkOrDevice;
  return PathClass::LocalAbsolute;
}

PathClass classify_path(std::string_view p, PathStyle style) {
  return style == PathStyle::Windows ? classify_windows_path(p) : classify_posix_path(p);
}

}  // namespace orv::platform
