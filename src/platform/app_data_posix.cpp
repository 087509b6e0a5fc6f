#include <cstdlib>

#include "platform/app_data.h"
#include "platform/environment.h"

namespace orv::platform {

std::optional<std::filesystem::path> local_app_data_base() {
  // An empty or relative value names no folder (it would put the program's files wherever it was
  // started; the XDG rules ignore relative paths too); a value that is not text is a folder we
  // cannot name, so there is none, as on Windows.
  const auto absolute = [](const char* v) { return v != nullptr && *v == '/'; };
  if (const char* v = std::getenv("LOCALAPPDATA"); absolute(v)) return environment_unicode_path("LOCALAPPDATA");
  if (const char* v = std::getenv("XDG_DATA_HOME"); absolute(v)) return std::filesystem::path(v);
  if (const char* v = std::getenv("HOME"); absolute(v)) return std::filesystem::path(v) / ".local" / "share";
  return std::nullopt;
}

}  // namespace orv::platform
