#include "platform/app_data.h"

#include <cstdlib>

namespace orv::platform {

std::optional<std::filesystem::path> local_app_data_base() {
  if (const char* v = std::getenv("LOCALAPPDATA")) return std::filesystem::path(v);
#ifndef _WIN32
  if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v != '\0') return std::filesystem::path(v);
  if (const char* v = std::getenv("HOME"); v != nullptr && *v != '\0')
    return std::filesystem::path(v) / ".local" / "share";
#endif
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_folder() {
  auto base = local_app_data_base();
  if (!base) return std::nullopt;
  return *base / "Nerith" / "Orvessa";
}

}  // namespace orv::platform
