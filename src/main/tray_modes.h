// The chat window, the direct endpoint it shows, and the tray menu.
#pragma once

#include <string>

#include "shell/shell.h"

namespace orv::app {

struct EndpointChoice {
  std::string url;  // ends with "/"
  bool direct = false;
};

// Tries "http://127.0.0.1:19141/" and then ORVESSA_DIRECT_URL; the first whose
// "api/direct/health" answers exactly 200 within 1.5 s wins, else the web origin.
EndpointChoice probe_direct_endpoint();

std::string mode_title(bool direct);

void bring_forward(shell::App& app, std::string_view label, std::string_view activation_token = {});

// Creates the chat window and the tray icon.
std::expected<void, std::string> setup(shell::App& app);

void on_menu(shell::App& app, const std::string& id);

}  // namespace orv::app
