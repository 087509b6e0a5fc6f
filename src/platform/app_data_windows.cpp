#include "platform/app_data.h"
#include "platform/environment.h"

namespace orv::platform {

// A value that is not Unicode text counts as no folder at all, and so does an empty or a relative
// one (it would put the program's files wherever it was started).
std::optional<std::filesystem::path> local_app_data_base() {
  auto base = environment_unicode_path("LOCALAPPDATA");
  if (base && !base->is_absolute()) return std::nullopt;
  return base;
}

}  // namespace orv::platform
