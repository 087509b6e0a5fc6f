#include <cstdlib>

#include "platform/app_data.h"

namespace orv::platform {

std::optional<std::filesystem::path> local_app_data_base() {
  if (const char* v = std::getenv("LOCALAPPDATA")) return std::filesystem::path(v);
  if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v != '\0') return std::filesystem::path(v);
  if (const char* v = std::getenv("HOME"); v != nullptr && *v != '\0')
    return std::filesystem::path(v) / ".local" / "share";
  return std::nullopt;
}

}  // namespace orv::platform
