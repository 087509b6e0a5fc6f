// The shell's configuration data: identity, the main window, the page assets, the content
// security policy and the one capability.
#pragma once

#include <string>

#include "shell/config.h"

namespace orv::app {

inline constexpr std::string_view kChatLabel = "chat";

// The policy served with every page asset. The bridge is a message channel, not a network
// endpoint, so the page may connect nowhere.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

shell::Config configuration_data();

}  // namespace orv::app
