/*
 * Brings a GTK application up, runs its main loop and connects windows, pages, events and the
 * tray. Builder::run builds the Bridge and the GtkApp, then calls start(), the setup step and
 * run_loop() in that order, and the first failure ends the run. start() prepares what windows read
 * while they are built (origin, script names, icon, web context) before it creates them. From then
 * on windows_ is the shared table: asset requests, event delivery and the test hooks look windows
 * up in it. Worker threads come in through emit() and post().
 */
#include "shell/gtk/application.h"

#include <cstdio>

#include "base/json.h"
#include "shell/bridge_script.h"
#include "shell/gtk/loop.h"

namespace shell::gtk {
namespace {

constexpr const char* kMessageHandler = "shell";

}  // namespace

// assets_ copies from config_, not from the parameter, which has been moved from by then. This
// depends on config_ being declared before assets_ in the class.
GtkApp::GtkApp(Config config, std::shared_ptr<StateRegistry> states, std::unique_ptr<Bridge> bridge,
               WindowEventHandler window_handler)
    : config_(std::move(config)),
      states_(std::move(states)),
      bridge_(std::move(bridge)),
      window_handler_(std::move(window_handler)),
      assets_(config_.assets, config_.content_security_policy) {}

GtkApp::~GtkApp() {
  // The timer's callback holds a bare pointer to this object, so it must not outlive it. The hooks
  // go next because their lookups read windows_, and the windows go before the icon and the
  // context they were given.
  if (waiting_timer_ != 0) g_source_remove(waiting_timer_);
  hooks_.reset();
  windows_.clear();
  tray_.reset();
  if (icon_ != nullptr) g_object_unref(icon_);
  if (context_ != nullptr) g_object_unref(context_);
}

std::expected<void, std::string> GtkApp::start() {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("GTK could not open a display."));
  local_origin_ = config_.asset_scheme + "://localhost";

  // A per-process name for the event delivery function, so pages cannot rely on it.
  char random_hex[17];
  // Two 32-bit random numbers make one 64-bit value, printed as exactly 16 digits that fill the
  // 17-byte buffer with the terminator. A high half of 1 and a low half of 2 give
  // 0000000100000002.
  std::snprintf(random_hex, sizeof random_hex, "%016llx",
                static_cast<unsigned long long>(g_random_int()) << 32 | g_random_int());
  deliver_name_ = std::string("__shell_events_") + random_hex;
  // The name goes through the JSON writer to become a quoted script string. The body expects its
  // caller to supply arguments named "answer" and "id".
  large_answer_call_ = "return window[" + orv::json::dump(orv::json::Json(deliver_name_)) + "](answer, id);";
  // The list is built anew on each call, so it follows windows and listeners as they change. A
  // window with no listeners is left out, and a batch still waiting for it is then dropped by
  // EventDelivery::send.
  delivery_ = std::make_unique<EventDelivery>(deliver_name_, [this] {
    std::vector<EventDelivery::Target> targets;
    for (const auto& [label, w] : windows_)
      if (!w->listeners().empty()) targets.push_back({label, w->view(), &w->listeners()});
    return targets;
  });

  if (!config_.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr &&
        gdk_pixbuf_loader_write(loader, config_.icon_png.data(), config_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns its pixbuf, so a reference of our own is needed for the icon to survive
      // the loader's release below. An image that cannot be decoded leaves icon_ null and start-up
      // goes on.
      icon_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
      gtk_window_set_default_icon(icon_);
    }
    if (loader != nullptr) g_object_unref(loader);
  }

  // The sandbox setting and the scheme have to be in place before the first view exists, since
  // windows may begin loading asset pages as soon as they are created.
  context_ = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_register_uri_scheme(context_, config_.asset_scheme.c_str(), on_scheme_request, this, nullptr);

  for (const auto& w : config_.windows) {
    auto created = create_window(w);
    if (!created) return std::unexpected(created.error());
  }
  // An unknown label yields null. A menu choice made through the hooks runs the same on_menu
  // handler as one made in the real tray.
  hooks_ = TestHooks::start_if_requested(
      *this, TestHooks::Access{[this](std::string_view label) -> void* {
                                 const auto it = windows_.find(label);
                                 return it == windows_.end() ? nullptr : it->second->view();
                               },
                               [this](std::string_view label) -> void* {
                                 const auto it = windows_.find(label);
                                 return it == windows_.end() ? nullptr : it->second->widget();
                               },
                               [this](const std::string& item) {
                                 if (tray_config_.on_menu) tray_config_.on_menu(*this, item);
                               }});
  return {};
}

// exit() works only between the two changes of running_. Telling the delivery which thread runs
// the loop keeps emit() from ever waiting on that thread; telling it that the loop has stopped
// wakes emitters waiting for room, which would otherwise wait for a loop that no longer drains.
int GtkApp::run_loop() {
  running_ = true;
  delivery_->set_loop_thread(true);
  gtk_main();
  delivery_->set_loop_thread(false);
  running_ = false;
  remove_tray();
  return exit_status_;
}

std::string GtkApp::bridge_script(bool may_post) const {
  if (may_post) return shell::bridge_script(config_.bridge_global, deliver_name_, kMessageHandler);
  // The refusal reads exactly as the bridge's own "not allowed" text for the command.
  const std::string marker = "\x01";
  // A one-byte marker stands in for the command, and the text is cut around it. If the text for
  // "x" were "no x here", the prefix would be "no " and the suffix " here". This needs
  // not_allowed_text to copy the command unchanged.
  const std::string text = not_allowed_text(marker);
  const auto at = text.find(marker);
  return refusing_bridge_script(config_.bridge_global, text.substr(0, at), text.substr(at + marker.size()));
}

Window* GtkApp::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWindowImpl* GtkApp::window_for_view(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view() == view) return w.get();
  return nullptr;
}

std::expected<Window*, std::string> GtkApp::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) return std::unexpected("A window labelled " + config.label + " exists already.");
  auto w = std::make_unique<GtkWindowImpl>(*this, config);
  // Checked before the window enters the map, so a half-built window is destroyed here and its
  // label stays free.
  if (w->view() == nullptr || w->widget() == nullptr)
    return std::unexpected("The window " + config.label + " could not be created.");
  Window* raw = w.get();
  windows_.emplace(config.label, std::move(w));
  return raw;
}

std::expected<void, std::string> GtkApp::create_tray(const TrayConfig& config) {
  // The handlers below read this copy, so the caller's config need not outlive the call.
  tray_config_ = config;
  auto tray = Tray::create(config, icon_, config_.icon_png,
                           Tray::Handlers{[this](const std::string& id) {
                                            if (tray_config_.on_menu) tray_config_.on_menu(*this, id);
                                          },
                                          [this] {
                                            if (tray_config_.on_click) tray_config_.on_click(*this);
                                          }});
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

// Runs `load` at once when the local pages are done, otherwise queues it. Only the first queued
// load starts the timer, so a load queued two seconds later waits at most one more.
void GtkApp::after_local_pages(std::function<void()> load) {
  if (local_pages_loaded_) return load();
  const bool first = waiting_loads_.empty();
  waiting_loads_.push_back(std::move(load));
  if (first) {
    // A local page that never finishes must not keep the others waiting.
    waiting_timer_ = g_timeout_add_seconds(
        3,
        [](gpointer self) -> gboolean {
          auto* app = static_cast<GtkApp*>(self);
          // The source ends with this return, so its id is forgotten first and
          // release_waiting_loads does not try to remove it.
          app->waiting_timer_ = 0;
          app->release_waiting_loads();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

// With two local windows, the first to finish returns early here and the second releases the
// queue. Later loads may get here again and find nothing waiting.
void GtkApp::window_loaded(GtkWindowImpl&) {
  for (const auto& [label, w] : windows_)
    if (w->serves_local() && !w->first_load_done()) return;
  release_waiting_loads();
}

void GtkApp::release_waiting_loads() {
  local_pages_loaded_ = true;
  if (waiting_timer_ != 0) {
    g_source_remove(waiting_timer_);
    waiting_timer_ = 0;
  }
  // The queue is emptied before anything runs. A load that calls after_local_pages again finds the
  // flag set and runs directly, so the list being walked never changes.
  auto loads = std::move(waiting_loads_);
  waiting_loads_.clear();
  for (auto& load : loads) load();
}

void GtkApp::window_event(GtkWindowImpl& window, WindowEvent event, bool& prevent) {
  if (window_handler_) window_handler_(*this, window, event, prevent);
}

// Refused during the setup step too, because the loop has not started by then.
bool GtkApp::exit(int status) {
  if (!running_) return false;
  exit_status_ = status;
  gtk_main_quit();
  return true;
}

void GtkApp::emit(std::string_view event, std::string payload_json, std::chrono::steady_clock::time_point until,
                  const std::function<bool()>& wanted) {
  // Before start() has created the delivery, an event is silently dropped.
  if (delivery_) delivery_->emit(event, std::move(payload_json), until, wanted);
}

void GtkApp::post(std::function<void(App&)> task) {
  struct Posted {
    GtkApp* app;
    std::function<void(App&)> task;
  };
  run_on_loop(
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        p->task(*p->app);
        return G_SOURCE_REMOVE;
      },
      new Posted{this, std::move(task)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // Only our own pages may load our assets; any other view of the context is refused.
  const GtkWindowImpl* w = app->window_for_view(webkit_uri_scheme_request_get_web_view(request));
  app->assets_.serve(request, w != nullptr && w->serves_local());
}

}  // namespace shell::gtk

namespace shell {

std::string RunFailure::message() const { return stage == Stage::Setup ? "Failed to setup app: " + text : text; }

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::commands(std::vector<std::string> names, CommandHandler handler) {
  command_names_ = std::move(names);
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::pool(std::shared_ptr<orv::BlockingPool> pool) {
  pool_ = std::move(pool);
  return *this;
}

std::expected<int, RunFailure> Builder::run(Config config) {
  if (!pool_) pool_ = std::make_shared<orv::BlockingPool>();
  // The capabilities must be copied into the bridge before config is moved into the application
  // below.
  auto bridge = std::make_unique<Bridge>(command_names_, command_handler_, config.capabilities, states_, pool_);
  // The application lives until the process ends: command bodies may still be running on
  // worker threads when the loop stops, and they hold references into it.
  auto* app = new gtk::GtkApp(std::move(config), states_, std::move(bridge), window_handler_);
  if (auto started = app->start(); !started)
    return std::unexpected(RunFailure{RunFailure::Stage::Start, started.error()});
  if (setup_) {
    if (auto done = setup_(*app); !done) {
      // The setup step may have created the tray before it failed, and run_loop(), which normally
      // removes it, is not reached.
      app->remove_tray();
      return std::unexpected(RunFailure{RunFailure::Stage::Setup, done.error()});
    }
  }
  return app->run_loop();
}

}  // namespace shell
