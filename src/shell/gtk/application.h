// The running application on GTK: the web context, the windows, event delivery and the tray.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/gtk/asset_server.h"
#include "shell/gtk/event_delivery.h"
#include "shell/gtk/test_hooks.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/window.h"

namespace shell::gtk {

class GtkApp final : public App, public WindowHost {
 public:
  GtkApp(Config config, std::shared_ptr<StateRegistry> states, std::unique_ptr<Bridge> bridge,
         WindowEventHandler window_handler);
  ~GtkApp() override;

  std::expected<void, std::string> start();
  int run_loop();
  // Takes the tray away and removes the icon file it shows; the application object itself is
  // never freed (see Builder::run), so this is how the tray's files leave with the program.
  void remove_tray() { tray_.reset(); }

  // App
  Window* window(std::string_view label) override;
  std::expected<Window*, std::string> create_window(const WindowConfig& config) override;
  std::expected<void, std::string> create_tray(const TrayConfig& config) override;
  bool exit(int status) override;
  void emit(std::string_view event, std::string payload_json, std::chrono::steady_clock::time_point until,
            const std::function<bool()>& wanted) override;
  void post(std::function<void(App&)> task) override;
  const StateRegistry& states() const override { return *states_; }

  // WindowHost
  WebKitWebContext* context() const override { return context_; }
  const Bridge& bridge() const override { return *bridge_; }
  const std::string& local_origin() const override { return local_origin_; }
  GdkPixbuf* icon() const override { return icon_; }
  std::string bridge_script(bool may_post) const override;
  const std::string& large_answer_call() const override { return large_answer_call_; }
  void window_event(GtkWindowImpl& window, WindowEvent event, bool& prevent) override;
  void after_local_pages(std::function<void()> load) override;
  void window_loaded(GtkWindowImpl& window) override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  GtkWindowImpl* window_for_view(WebKitWebView* view);

  Config config_;
  std::shared_ptr<StateRegistry> states_;
  std::unique_ptr<Bridge> bridge_;
  WindowEventHandler window_handler_;
  AssetServer assets_;
  WebKitWebContext* context_ = nullptr;
  std::string deliver_name_;
  std::string large_answer_call_;
  std::string local_origin_;
  GdkPixbuf* icon_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows_;
  std::unique_ptr<EventDelivery> delivery_;
  std::vector<std::function<void()>> waiting_loads_;  // until the local pages have loaded
  bool local_pages_loaded_ = false;
  guint waiting_timer_ = 0;
  void release_waiting_loads();
  bool running_ = false;
  int exit_status_ = 0;
  TrayConfig tray_config_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<TestHooks> hooks_;
};

}  // namespace shell::gtk
