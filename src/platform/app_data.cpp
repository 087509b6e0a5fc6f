/*
 * Joins the program's folder onto the platform's base and passes its absence through.
 */
#include "platform/app_data.h"

namespace orv::platform {

std::optional<std::filesystem::path> app_data_folder() {
  auto base = local_app_data_base();
  if (!base) return std::nullopt;
  return *base / "Nerith" / "Orvessa";
}

}  // namespace orv::platform
