// The page the chat window shows when the page it was pointed at could not be loaded.
#pragma once

#include <string>

namespace orv::app {

// A small static page in the workbench's look, naming the address that failed and telling the
// user that "Reconnect" in the tray menu tries again. No script, no bridge.
std::string chat_failure_page(const std::string& failed_url);

}  // namespace orv::app
