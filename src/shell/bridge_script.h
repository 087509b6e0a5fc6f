// The script the shell injects into every page before the page's own scripts run.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// `global` names the page-facing object; `deliver` names the hidden function that receives
// event batches; `handler` is the script message handler.
std::string bridge_script(std::string_view global, std::string_view deliver, std::string_view handler);

}  // namespace shell
