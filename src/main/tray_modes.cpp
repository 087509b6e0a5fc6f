/*
 * Builds the chat window and the tray icon, and answers the tray's menu. Setup probes for the
 * endpoint first, because the window's address and both titles come from that one choice; the
 * reconnect entry probes again and points the existing window at the new result. Nothing is kept
 * here between calls: windows are looked up by label in the app each time. The item ids handed to
 * the tray in setup are the strings the menu handler compares, so the two must change together.
 */
#include "main/tray_modes.h"

#include <cstdlib>
#include <utility>

#include "base/url.h"
#include "main/chat_failure.h"
#include "main/commands.h"
#include "main/configuration.h"
#include "main/origins.h"
#include "platform/environment.h"

namespace orv::app {

std::string mode_title(bool direct) { return direct ? "Orvessa — direct" : "Orvessa — Nerith"; }

void bring_forward(shell::App& app, std::string_view label, std::string_view activation_token) {
  shell::Window* w = app.window(label);
  // With no window under this label the request is dropped silently.
  if (w == nullptr) return;
  w->show();
  w->unminimize();
  w->focus(activation_token);
}

std::expected<void, std::string> setup(shell::App& app) {
  const EndpointChoice choice = probe_direct_endpoint();
  const auto url = Url::parse(choice.url);
  if (!url) return std::unexpected("The chat address " + choice.url + " is not a URL.");

  shell::WindowConfig chat;
  chat.label = std::string(kChatLabel);
  chat.content = url->href();
  chat.external = true;
  chat.title = mode_title(choice.direct);
  chat.width = 1100;
  chat.height = 800;
  chat.min_width = 360;
  chat.min_height = 520;
  chat.failure_page = chat_failure_page;
  // The workbench is what the user starts the program for: the chat page waits until it has loaded.
  chat.load_after_local_pages = true;
  // A failure here returns before the tray is made.
  if (auto created = app.create_window(chat); !created) return std::unexpected(created.error());

  shell::TrayConfig tray;
  tray.id = "orvessa-desktop";
  tray.tooltip = mode_title(choice.direct);
  tray.items = {
      {"chat", "Chat"}, {"work", "Work lane"}, {"reconnect", "Reconnect (direct / Nerith)"}, {"quit", "Quit"}};
  // The tray has no left-click activation here; a middle click brings the chat forward instead.
  tray.secondary_item = "chat";
  tray.on_menu = on_menu;
  tray.on_click = [](shell::App& a) { bring_forward(a, kChatLabel); };
  return app.create_tray(tray);
}

void on_menu(shell::App& app, const std::string& id) {
  if (id == "chat") {
    bring_forward(app, kChatLabel);
  } else if (id == "work") {
    bring_forward(app, kMainLabel);
  } else if (id == "reconnect") {
    const EndpointChoice choice = probe_direct_endpoint();
    shell::Window* chat = app.window(kChatLabel);
    const auto url = Url::parse(choice.url);
    // Checked before anything changes, so a bad address leaves the page and its title as they
    // were.
    if (chat == nullptr || !url) return;
    chat->navigate(url->href());
    chat->set_title(mode_title(choice.direct));
    bring_forward(app, kChatLabel);
  } else if (id == "quit") {
    if (!app.exit(0)) std::exit(0);
  }
}

}  // namespace orv::app
