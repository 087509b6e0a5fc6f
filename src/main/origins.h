// Build settings (see src/main/CMakeLists.txt): where the chat window goes when no direct
// endpoint answers, and the direct service side's two origins.
#pragma once

#include <string>

namespace orv::app {

std::string fallback_web_origin();
std::string service_origin();
std::string auth_base_url();

}  // namespace orv::app
