#include "platform/app_data.h"
#include "platform/environment.h"

namespace orv::platform {

// A value that is not Unicode text counts as no folder at all.
std::optional<std::filesystem::path> local_app_data_base() { return environment_unicode_path("LOCALAPPDATA"); }

}  // namespace orv::platform
