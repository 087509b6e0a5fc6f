// The script the shell injects into every page before the page's own scripts run.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// `global` names the page-facing object; `deliver` names the hidden function that receives
// event batches; `handler` is the script message handler.
std::string bridge_script(std::string_view global, std::string_view deliver, std::string_view handler);

// The script for a window that holds no capability: calls are refused with
// `refusal_prefix` + the command name + `refusal_suffix`, and nothing is posted.
std::string refusing_bridge_script(std::string_view global, std::string_view refusal_prefix,
                                   std::string_view refusal_suffix);

}  // namespace shell
