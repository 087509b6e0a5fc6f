// A small web-view shell on GTK 3 and WebKitGTK: windows, compiled-in assets served under a
// content security policy, a command bridge with capabilities, pushed events and a tray icon.
// It knows nothing of the program it hosts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/blocking_pool.h"
#include "shell/access.h"
#include "shell/bridge.h"
#include "shell/state.h"

namespace shell {

struct Asset {
  std::string path;        // "/index.html"
  std::string mime;        // "text/html; charset=utf-8"
  const unsigned char* brotli = nullptr;  // compressed bytes
  std::size_t brotli_size = 0;
  std::size_t size = 0;    // decompressed size
};

struct WindowConfig {
  std::string label;
  std::string content;     // an asset path ("index.html") or, with `external`, a URL
  bool external = false;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
};

struct Config {
  Identity identity;
  std::vector<WindowConfig> windows;   // created before the setup step
  std::vector<Asset> assets;
  std::string content_security_policy;
  std::vector<Capability> capabilities;
  std::string bridge_global;           // name of the page-facing object, e.g. "__APP_BRIDGE__"
  std::string asset_scheme = "app";    // assets are served as <scheme>://localhost/<path>
  std::vector<unsigned char> icon_png; // default window and tray icon
};

enum class WindowEvent { CloseRequested, Other };

class App;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool focus() = 0;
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

// The running application, as handlers see it. Methods are for the GTK main thread unless said.
class App {
 public:
  virtual ~App() = default;
  virtual Window* window(std::string_view label) = 0;
  virtual std::expected<Window*, std::string> create_window(const WindowConfig& config) = 0;
  virtual std::expected<void, std::string> create_tray(const TrayConfig& config) = 0;
  // Ends the event loop; run() then returns `status`. False when the loop is not running.
  virtual bool exit(int status) = 0;
  // Thread-safe: queues a named event with a JSON payload for every window that listens to it.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual const StateRegistry& states() const = 0;
};

using SetupStep = std::function<std::expected<void, std::string>(App&)>;

// Why the application could not run: the shell itself failed (display, windows, web view), or
// the program's setup step returned an error.
struct RunFailure {
  enum class Stage { Start, Setup };
  Stage stage;
  std::string text;
  // The one line to report: a setup failure is "Failed to setup app: " and the step's text.
  std::string message() const;
};
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent, bool& prevent_close)>;

class Builder {
 public:
  Builder();
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_->manage(std::move(state));
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler);
  Builder& commands(std::vector<std::string> names, CommandHandler handler);
  Builder& setup(SetupStep step);
  Builder& pool(std::shared_ptr<orv::BlockingPool> pool);
  std::shared_ptr<StateRegistry> states() const { return states_; }

  // Runs the application until exit() and returns the exit status, or why it could not.
  std::expected<int, RunFailure> run(Config config);

 private:
  std::shared_ptr<StateRegistry> states_;
  WindowEventHandler window_handler_;
  std::vector<std::string> command_names_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::shared_ptr<orv::BlockingPool> pool_;
};

// Decompresses one Brotli asset; nothing when the data is damaged or not the stated size.
std::optional<std::string> decompress_asset(const Asset& asset);

}  // namespace shell
