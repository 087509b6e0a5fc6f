// Where the program keeps its own files.
#pragma once

#include <filesystem>
#include <optional>

namespace orv::platform {

// The local application data base: LOCALAPPDATA when set and not empty; on Linux otherwise
// XDG_DATA_HOME, then $HOME/.local/share. Absent when none of them is set, and when LOCALAPPDATA is
// not valid Unicode (an unpaired surrogate on Windows, ill-formed UTF-8 on Linux).
std::optional<std::filesystem::path> local_app_data_base();

// The program's folder below that base: "Nerith", then "Orvessa". Nothing is created.
std::optional<std::filesystem::path> app_data_folder();

}  // namespace orv::platform
