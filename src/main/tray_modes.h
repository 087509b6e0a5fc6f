// The chat window, the direct endpoint it shows, and the tray menu.
#pragma once

#include <string>

#include "main/direct_probe.h"
#include "shell/shell.h"

namespace orv::app {

std::string mode_title(bool direct);

void bring_forward(shell::App& app, std::string_view label, std::string_view activation_token = {});

// Creates the chat window and the tray icon.
std::expected<void, std::string> setup(shell::App& app);

void on_menu(shell::App& app, const std::string& id);

}  // namespace orv::app
