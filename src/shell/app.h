// The running application and its windows, as the program's handlers see them. Methods are for
// the GTK main thread unless said otherwise.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.h"
#include "shell/state.h"

namespace shell {

enum class WindowEvent { CloseRequested, Other };

class App;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  // Brings the window to the front with the keyboard focus; `activation_token` is a launcher's
  // token for this request (startup notification or xdg-activation), empty when there is none.
  virtual bool focus(std::string_view activation_token = {}) = 0;
  virtual bool set_title(const std::string& title) = 0;
  virtual bool navigate(const std::string& url) = 0;
  virtual bool is_visible() const = 0;
};

struct TrayItem {
  std::string id;
  std::string label;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
  std::string secondary_item;  // id of the item a middle click activates ("" for none)
  std::function<void(App&, const std::string& item_id)> on_menu;
  // A left click on the icon, where the platform reports one.
  std::function<void(App&)> on_click;
};

class App {
 public:
  virtual ~App() = default;
  virtual Window* window(std::string_view label) = 0;
  virtual std::expected<Window*, std::string> create_window(const WindowConfig& config) = 0;
  virtual std::expected<void, std::string> create_tray(const TrayConfig& config) = 0;
  // Ends the event loop; run() then returns `status`. False when the loop is not running.
  virtual bool exit(int status) = 0;
  // Thread-safe: queues a named event with a JSON payload for every window that listens to it.
  // It may wait while the pages are far behind, but never on the main thread, never past `until`,
  // and not once `wanted` (when given) says the emitter no longer wants the event: an event that
  // finds no room by then is dropped.
  virtual void emit(std::string_view event, std::string payload_json,
                    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(),
                    const std::function<bool()>& wanted = {}) = 0;
  // Thread-safe: runs `task` on the main thread, soon.
  virtual void post(std::function<void(App&)> task) = 0;
  virtual const StateRegistry& states() const = 0;
};

}  // namespace shell
