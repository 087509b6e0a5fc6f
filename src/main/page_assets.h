// The built page and the application icon, compiled into the program by the build.
#pragma once

#include <vector>

#include "shell/assets.h"

namespace orv::app {

std::vector<shell::Asset> page_assets();
std::vector<unsigned char> application_icon_png();

}  // namespace orv::app
