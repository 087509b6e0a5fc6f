/*
 * Runs a desktop application whose GTK windows each hold a WebKit web view. Builder::run builds
 * the bridge and the application, start() prepares what the windows read from it and opens them,
 * the setup step follows, and run_loop() blocks until exit(). Page messages reach on_message,
 * which handles listeners itself and passes commands to the bridge. Events go the other way:
 * emit() queues them under a mutex and drain_events() hands each window those it listens to. Local
 * pages are served by serve() from compressed assets. The window map and the widgets have no lock,
 * so they belong to the GTK main thread.
 */
#include "shell/shell.h"

#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "base/text.h"
#include "base/url.h"
#include "shell/bridge_script.h"
#include "shell/test_hooks.h"

namespace shell {
namespace {

// The registration, the signal detail in the window constructor and the injected script all use
// this name. They have to agree, or page messages reach no handler.
constexpr const char* kMessageHandler = "shell";

// The indicator falls back to a legacy status icon when no StatusNotifier host is around. The
// library's own fallback reads past the end of a non-ASCII title, so the shell brings its own:
// it also gives a left click on the icon somewhere to go.
struct ShellIndicator {
  // GObject casts between a type and its parent by address, so the parent has to stay the first
  // member here and in the class struct below.
  AppIndicator parent;
};
struct ShellIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(ShellIndicator, shell_indicator, APP_INDICATOR_TYPE)

struct FallbackHooks {
  // Borrowed from GtkApp, which holds the reference; null when no icon was decoded, and the status
  // icon is then created blank.
  GdkPixbuf* icon = nullptr;
  std::string tooltip;
  // Null until create_tray has built the menu. The popup handler reads it at the time of the
  // click, so a status icon made earlier still finds the menu.
  GtkWidget* menu = nullptr;
  std::function<void()> on_click;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Builds the status icon from the hooks that create_tray attached to the indicator, and gives none
// if there are no hooks yet. Both signal handlers keep the bare hooks pointer, so the hooks must
// outlive the icon; they are a member of GtkApp for that reason.
GtkStatusIcon* shell_indicator_fallback(AppIndicator* indicator) {
  auto* hooks = static_cast<FallbackHooks*>(g_object_get_data(G_OBJECT(indicator), "shell-fallback"));
  if (hooks == nullptr) return nullptr;
  GtkStatusIcon* icon = hooks->icon != nullptr ? gtk_status_icon_new_from_pixbuf(hooks->icon) : gtk_status_icon_new();
  gtk_status_icon_set_tooltip_text(icon, hooks->tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     auto* h = static_cast<FallbackHooks*>(data);
                     if (h->on_click) h->on_click();
                   }),
                   hooks);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* h = static_cast<FallbackHooks*>(data);
                     if (h->menu != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(h->menu), nullptr);
                   }),
                   hooks);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

// Drops the creation reference that the function above returned. Null is accepted because that
// function can return null.
void shell_indicator_unfallback(AppIndicator*, GtkStatusIcon* icon) {
  if (icon == nullptr) return;
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
#pragma GCC diagnostic pop

// Replaces the library's two virtual functions for this subclass alone. They are a pair: what the
// first one creates, the second one releases.
void shell_indicator_class_init(ShellIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = shell_indicator_fallback;
  APP_INDICATOR_CLASS(klass)->unfallback = shell_indicator_unfallback;
}

// G_DEFINE_TYPE refers to this function by name, so it has to exist even though an instance has
// nothing to set up.
void shell_indicator_init(ShellIndicator*) {}

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

class GtkApp;

// A window and its web view, owned by GtkApp's map. The signal handlers receive this object as a
// bare pointer, so it must keep its address and outlive its widgets; the destructor destroys the
// widgets first.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, const WindowConfig& config, bool local);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  bool show() override {
    gtk_widget_show_all(window_);
    return true;
  }
  bool hide() override {
    gtk_widget_hide(window_);
    return true;
  }
  bool unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return true;
  }
  bool focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return true;
  }
  bool set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return true;
  }
  // Only starts the load, so true says nothing about its outcome. In a local window the address
  // still passes on_decide_policy, which ignores one outside the local origin.
  bool navigate(const std::string& url) override {
    webkit_web_view_load_uri(view_, url.c_str());
    return true;
  }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  bool serves_local() const { return local_; }

  // The caller as this window's current page makes it.
  Caller caller() const;

  std::map<std::string, std::set<std::uint64_t>>& listeners() { return listeners_; }
  // The first id is 1, and the counter is not reset when a new page clears the listeners. An id
  // kept from an earlier page therefore can't match a listener of the present one.
  std::uint64_t next_listener_id() { return ++last_listener_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  GtkApp& app_;
  std::string label_;
  // Fixed at creation from the config's external flag. It decides whether serve() answers this
  // window, whether navigation is confined to the local origin, and whether caller() can report a
  // local page.
  bool local_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::uint64_t last_listener_ = 0;
};

// Owns the windows, the web context, the tray and the event queue. WebKit, the tray callbacks and
// queued drains hold its bare address, so it can't be moved or freed while the main loop may still
// call them.
class GtkApp final : public App {
 public:
  GtkApp(Config config, std::shared_ptr<StateRegistry> states, std::unique_ptr<Bridge> bridge,
         WindowEventHandler window_handler);
  ~GtkApp() override;

  std::expected<void, std::string> start();
  int run_loop();

  Window* window(std::string_view label) override;
  std::expected<Window*, std::string> create_window(const WindowConfig& config) override;
  std::expected<void, std::string> create_tray(const TrayConfig& config) override;
  bool exit(int status) override;
  void emit(std::string_view event, std::string payload_json) override;
  const StateRegistry& states() const override { return *states_; }

  // for windows
  const Config& config() const { return config_; }
  const Bridge& bridge() const { return *bridge_; }
  WebKitWebContext* context() const { return context_; }
  const std::string& bridge_script_text() const { return script_; }
  const std::string& local_origin() const { return local_origin_; }
  GdkPixbuf* icon() const { return icon_; }
  void window_event(GtkWindowImpl& window, WindowEvent event, bool& prevent);
  GtkWindowImpl* window_for_view(WebKitWebView* view);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean drain_events(gpointer self);
  void serve(WebKitURISchemeRequest* request);

  Config config_;
  // Shared with the Builder and the bridge, so the registry lives as long as the last of them.
  std::shared_ptr<StateRegistry> states_;
  std::unique_ptr<Bridge> bridge_;
  WindowEventHandler window_handler_;
  WebKitWebContext* context_ = nullptr;
  std::string script_;
  std::string deliver_name_;
  std::string local_origin_;
  GdkPixbuf* icon_ = nullptr;
  // Keyed by label. std::less<> lets a string_view be looked up without building a string. Entries
  // stay until the destructor, because closing a window only hides it.
  std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows_;
  std::map<std::string, std::string> decompressed_;  // asset path -> bytes, filled on first use
  // Guards events_ and drain_scheduled_, which belong together: the flag says that a drain is
  // already due for what is in the queue.
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  bool drain_scheduled_ = false;
  // True only while gtk_main runs. exit() relies on it, since there is no loop to quit before or
  // after that.
  bool running_ = false;
  int exit_status_ = 0;
  // tray
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  // A copy of the config, kept because the click and menu handlers look up their callbacks here
  // each time they fire.
  TrayConfig tray_;
  // The indicator stores this member's address, not a copy.
  FallbackHooks fallback_;
  // Empty until create_tray has made the directory. The destructor deletes this path with
  // everything in it, so it must only ever name a directory made for the tray.
  std::filesystem::path icon_dir_;
  std::unique_ptr<TestHooks> hooks_;
};

// ---- window --------------------------------------------------------------------------------

GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowConfig& config, bool local)
    : app_(app), label_(config.label), local_(local) {
  // The content manager has to be complete before the view exists, because the view takes it as a
  // construction property. The script goes into the top frame only, and at document start, so that
  // it runs before the page's own scripts.
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      app.bridge_script_text().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), this);

  // The web context can only be given at construction, hence g_object_new. The new view has a
  // floating reference, which the window container takes over below; that is why the destructor
  // never releases view_ itself.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(),
                                       "user-content-manager", content_, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // One positive value is enough to set the hint, and the other may stay 0, which asks for no
  // minimum in that direction.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (app.icon() != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), app.icon());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  const std::string url = local ? app.local_origin() + "/" + (config.content.starts_with("/") ? config.content.substr(1) : config.content)
                                : config.content;
  // The page loads even if the window starts hidden, so it may already be posting messages before
  // show() is called.
  webkit_web_view_load_uri(view_, url.c_str());
  if (config.visible) gtk_widget_show_all(window_);
}

// Destroying the top-level window also destroys the view inside it. The content manager is
// released separately, since this class still holds the reference from its creation.
GtkWindowImpl::~GtkWindowImpl() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (content_ != nullptr) g_object_unref(content_);
}

Caller GtkWindowImpl::caller() const {
  Caller c;
  c.window = label_;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri != nullptr && local_) {
    const auto parsed = orv::Url::parse(uri);
    c.local = parsed && (parsed->protocol() + "//" + parsed->host()) == app_.local_origin();
  }
  return c;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  bool prevent = false;
  w->app_.window_event(*w, WindowEvent::CloseRequested, prevent);
  if (!prevent) {
    w->hide();  // windows live as long as the application; closing only hides
  }
  // TRUE stops GTK's default handling, which would destroy the window and leave window_ and view_
  // dangling. This holds whether or not the handler prevented the close.
  return TRUE;
}

// Decides where a view may go. Requests for a new window are dropped in every window; navigation
// is checked in local windows only. FALSE leaves the remaining decisions to WebKit's default.
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->local_) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // Our own pages stay on our own origin.
    if (!uri.starts_with(w->app_.local_origin() + "/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Listeners belong to the page that registered them. Clearing again at commit removes those the
  // old page added between the start of the load and its replacement.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) w->listeners_.clear();
}

// One pending page call: the reply object and the JavaScript context to answer in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Answers the page and uses up `pending`, so it must run exactly once per message, on the main
// thread. The value is created in the stored context, so that context is released only after the
// reply has gone out.
void send_reply(PendingReply* pending, const std::string& text) {
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// The value is pasted in as it stands and must already be JSON: "7" gives {"ok":true,"value":7},
// and an empty string would give broken JSON.
std::string ok_answer(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }
// The text is turned into valid UTF-8 and then written as a JSON string, so quotes and line breaks
// in a message can't end the literal early.
std::string error_answer(const std::string& text) {
  return "{\"ok\":false,\"error\":" + orv::json::dump(orv::json::Json(orv::text::to_valid_utf8(text))) + "}";
}

// Handles one message from the page. Each path either answers at once or hands `pending` to the
// bridge's callback, and returns TRUE to tell WebKit that the reply is taken care of.
gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Both references are needed because a command may finish long after this handler has returned,
  // when WebKit's own hold on the reply and the value may be gone.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Checked before the conversion, which would turn any other value into text: an object would
  // arrive as "[object Object]".
  if (!jsc_value_is_string(value)) {
    send_reply(pending, error_answer("The bridge message is malformed."));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  const std::string text = raw;
  g_free(raw);
  // Taken on receipt, so a command is judged by the page that was showing when its message
  // arrived, even if the window navigates before it finishes.
  const Caller caller = w->caller();
  const auto message = orv::json::parse(text, {.reject_duplicate_keys = true});
  const auto kind = message ? orv::json::string_member(*message, "kind") : std::nullopt;
  if (!kind) {
    send_reply(pending, error_answer("The bridge message is malformed."));
    return TRUE;
  }
  // These two never reach invoke(): the listener table belongs to the window, so the bridge is
  // only asked for permission.
  if (*kind == "listen" || *kind == "unlisten") {
    const auto event = orv::json::string_member(*message, "event");
    if (!event) {
      send_reply(pending, error_answer("The bridge message is malformed."));
    } else if (*kind == "listen") {
      if (!w->app_.bridge().may_listen(caller)) {
        send_reply(pending, error_answer(not_allowed_text("listen")));
      } else {
        const std::uint64_t id = w->next_listener_id();
        w->listeners_[std::string(*event)].insert(id);
        send_reply(pending, ok_answer(std::to_string(id)));
      }
    } else {
      const orv::json::Json* id = orv::json::member(*message, "id");
      if (!w->app_.bridge().may_unlisten(caller)) {
        send_reply(pending, error_answer(not_allowed_text("unlisten")));
      } else {
        // A missing id, one that isn't an unsigned number, or one already removed changes nothing
        // and still gets the null answer, so a page may unlisten twice.
        if (id != nullptr && id->is_number_unsigned()) {
          auto it = w->listeners_.find(std::string(*event));
          if (it != w->listeners_.end()) {
            it->second.erase(id->get<std::uint64_t>());
            // An event name stays in the map only while it has a listener. drain_events depends on
            // this, as it looks at the names and not at the sets.
            if (it->second.empty()) w->listeners_.erase(it);
          }
        }
        send_reply(pending, ok_answer("null"));
      }
    }
    return TRUE;
  }
  const auto command = orv::json::string_member(*message, "cmd");
  // An unknown kind ends here too, as does an invoke without a command name.
  if (*kind != "invoke" || !command) {
    send_reply(pending, error_answer("The bridge message is malformed."));
    return TRUE;
  }
  const orv::json::Json* args = orv::json::member(*message, "args");
  // Answers come back on the GTK main thread, whatever thread the command finished on.
  w->app_.bridge().invoke(caller, std::string(*command), args != nullptr ? *args : orv::json::Json::object(),
                          [pending](Outcome outcome) {
    // GLib passes on a single pointer, so the reply and its text travel together in a heap pair,
    // which the main-thread function deletes after sending.
    auto* answer = new std::pair<PendingReply*, std::string>(
        pending, outcome ? ok_answer(*outcome) : error_answer(outcome.error()));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<std::pair<PendingReply*, std::string>*>(data);
          send_reply(a->first, a->second);
          delete a;
          return G_SOURCE_REMOVE;
        },
        answer, nullptr);
  });
  return TRUE;
}

// ---- application ---------------------------------------------------------------------------

GtkApp::GtkApp(Config config, std::shared_ptr<StateRegistry> states, std::unique_ptr<Bridge> bridge,
               WindowEventHandler window_handler)
    : config_(std::move(config)),
      states_(std::move(states)),
      bridge_(std::move(bridge)),
      window_handler_(std::move(window_handler)) {}

// The order matters. The test hooks go first, as their callbacks look into windows_ and tray_; the
// windows go before the web context their views were created with.
GtkApp::~GtkApp() {
  hooks_.reset();
  windows_.clear();
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (icon_ != nullptr) g_object_unref(icon_);
  if (context_ != nullptr) g_object_unref(context_);
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

// Everything a window's constructor reads (origin, script, icon, context) must be set before the
// first create_window call. The first window that fails ends the start, and its error is returned.
std::expected<void, std::string> GtkApp::start() {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("GTK could not open a display."));
  local_origin_ = config_.asset_scheme + "://localhost";

  // A per-process name for the event delivery function, so pages cannot rely on it.
  char random_hex[17];
  // Two 32-bit random numbers form one 64-bit value, the first shifted into the upper half. That
  // prints as exactly 16 hex digits, and the 17th byte holds the terminator.
  std::snprintf(random_hex, sizeof random_hex, "%016llx",
                static_cast<unsigned long long>(g_random_int()) << 32 | g_random_int());
  deliver_name_ = std::string("__shell_events_") + random_hex;
  script_ = bridge_script(config_.bridge_global, deliver_name_, kMessageHandler);

  if (!config_.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr && gdk_pixbuf_loader_write(loader, config_.icon_png.data(), config_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf, so a reference of our own is needed before the loader is
      // released. If decoding fails, icon_ stays null and the start goes on without an icon.
      icon_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
      gtk_window_set_default_icon(icon_);
    }
    if (loader != nullptr) g_object_unref(loader);
  }

  context_ = webkit_web_context_new();
  // The sandbox has to be switched on before the context starts a web process, and the scheme
  // registered before a page asks for it. Creating a window starts a load, so both come first.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_register_uri_scheme(context_, config_.asset_scheme.c_str(), on_scheme_request, this, nullptr);


  for (const auto& w : config_.windows) {
    auto created = create_window(w);
    if (!created) return std::unexpected(created.error());
  }
  hooks_ = TestHooks::start_if_requested(
      *this, TestHooks::Access{
                 [this](std::string_view label) -> void* {
                   const auto it = windows_.find(label);
                   return it == windows_.end() ? nullptr : it->second->view();
                 },
                 [this](std::string_view label) -> void* {
                   const auto it = windows_.find(label);
                   return it == windows_.end() ? nullptr : it->second->widget();
                 },
                 [this](const std::string& item) {
                   if (tray_.on_menu) tray_.on_menu(*this, item);
                 }});
  return {};
}

int GtkApp::run_loop() {
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_status_;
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

// Labels are unique, and a second window with the same label is refused before any widget is made.
// The returned pointer is borrowed from the map.
std::expected<Window*, std::string> GtkApp::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) return std::unexpected("A window labelled " + config.label + " exists already.");
  auto w = std::make_unique<GtkWindowImpl>(*this, config, !config.external);
  if (w->view() == nullptr || w->widget() == nullptr) return std::unexpected("The window " + config.label + " could not be created.");
  Window* raw = w.get();
  windows_.emplace(config.label, std::move(w));
  return raw;
}

// Without a handler `prevent` keeps the caller's false, so on_delete goes on to hide the window.
void GtkApp::window_event(GtkWindowImpl& window, WindowEvent event, bool& prevent) {
  if (window_handler_) window_handler_(*this, window, event, prevent);
}

// The status is stored before the loop is told to quit, since run_loop() returns it afterwards.
// During the setup step the loop isn't running yet, so a call there changes nothing and returns
// false.
bool GtkApp::exit(int status) {
  if (!running_) return false;
  exit_status_ = status;
  gtk_main_quit();
  return true;
}

void GtkApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard<std::mutex> lock(events_mutex_);
  events_.emplace_back(std::string(event), std::move(payload_json));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, drain_events, this, nullptr);
  }
}

// One evaluate call per window per main-loop turn, carrying every queued event it listens to.
gboolean GtkApp::drain_events(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  std::vector<std::pair<std::string, std::string>> batch;
  {
    // The lock covers only the swap, so other threads needn't wait while pages are called. The
    // flag is cleared under the same lock: an event added after the swap finds it false and
    // schedules its own drain.
    std::lock_guard<std::mutex> lock(app->events_mutex_);
    batch.swap(app->events_);
    app->drain_scheduled_ = false;
  }
  for (auto& [label, w] : app->windows_) {
    const auto& listeners = w->listeners();
    if (listeners.empty()) continue;
    orv::json::Json items = orv::json::Json::array();
    // Builds [name, payload] pairs in the order they were emitted. The payload goes in as a string
    // holding JSON, not as a parsed value. An event that no window listens to is dropped with the
    // batch.
    for (const auto& [event, payload] : batch)
      if (listeners.contains(event)) items.push_back({event, payload});
    if (items.empty()) continue;
    const std::string script = "window['" + app->deliver_name_ + "'](" + orv::json::dump(items) + ");";
    webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkApp*>(self)->serve(request);
}

// Answers one asset request, with either an error or a full response. The checks run from the view
// to the host to the path, so a foreign view learns nothing about which assets exist.
void GtkApp::serve(WebKitURISchemeRequest* request) {
  const auto refuse = [&](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Only our own pages may load our assets; any other view of the context is refused.
  GtkWindowImpl* w = window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (w == nullptr || !w->serves_local()) return refuse("not available");
  const auto url = orv::Url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->hostname() != "localhost") return refuse("not available");
  std::string path = url->pathname();
  if (path.empty() || path == "/") path = "/index.html";

  const Asset* asset = nullptr;
  for (const auto& a : config_.assets)
    if (a.path == path) asset = &a;
  if (asset == nullptr) return refuse("not found");
  auto cached = decompressed_.find(path);
  if (cached == decompressed_.end()) {
    auto bytes = decompress_asset(*asset);
    if (!bytes) return refuse("damaged asset");
    cached = decompressed_.emplace(path, std::move(*bytes)).first;
  }
  // The bytes aren't copied: the stream reads straight from the cached string. Entries of
  // decompressed_ must therefore never be changed or erased while a response may still be read;
  // adding others is fine, as map nodes don't move.
  GBytes* bytes = g_bytes_new_static(cached->second.data(), cached->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(cached->second.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", config_.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // This call takes over the headers object, so it isn't released here, unlike the response below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::expected<void, std::string> GtkApp::create_tray(const TrayConfig& config) {
  tray_ = config;
  // The indicator takes its icon from a file; keep a private copy for the life of the process.
  std::string dir_template = (std::filesystem::path(g_get_user_runtime_dir()) / "shell-tray-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so dir_template then holds the real path. If
  // the runtime directory can't be used, the system's temporary directory is tried.
  if (g_mkdtemp(dir_template.data()) == nullptr) {
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    dir_template = (temp / "shell-tray-XXXXXX").string();
    if (ec || g_mkdtemp(dir_template.data()) == nullptr)
      return std::unexpected(std::string("The tray icon could not be stored."));
  }
  icon_dir_ = dir_template;
  {
    // The inner block closes the stream, so the file is written out before the indicator is
    // pointed at the directory. "icon-name" below is this file's name without its extension.
    std::ofstream out(icon_dir_ / "tray-icon.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(config_.icon_png.data()), static_cast<std::streamsize>(config_.icon_png.size()));
    if (!out) return std::unexpected(std::string("The tray icon could not be stored."));
  }
  indicator_ = APP_INDICATOR(g_object_new(shell_indicator_get_type(), "id", config.id.c_str(), "category",
                                          "ApplicationStatus", "icon-name", "tray-icon", "icon-theme-path",
                                          icon_dir_.c_str(), nullptr));
  if (indicator_ == nullptr) return std::unexpected(std::string("The tray icon could not be created."));
  fallback_.icon = icon_;
  fallback_.tooltip = config.tooltip;
  fallback_.on_click = [this] {
    if (tray_.on_click) tray_.on_click(*this);
  };
  // Attached before the status becomes active, so that the fallback finds its icon, tooltip and
  // click action. The menu is added to the same hooks further down.
  g_object_set_data(G_OBJECT(indicator_), "shell-fallback", &fallback_);
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  menu_ = gtk_menu_new();
  // A new menu has only a floating reference. Taking it gives this class its own hold, apart from
  // the indicator's.
  g_object_ref_sink(menu_);
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // Each entry carries its own copy of the id, freed with the entry, so one handler serves the
    // whole menu and doesn't depend on the config's item list.
    g_object_set_data_full(G_OBJECT(entry), "shell-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "shell-item-id"));
                       if (app->tray_.on_menu && id != nullptr) app->tray_.on_menu(*app, id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    // The entry chosen here is the one that a middle click on the indicator activates.
    if (item.id == config.secondary_item) app_indicator_set_secondary_activate_target(indicator_, entry);
  }
  gtk_widget_show_all(menu_);
  fallback_.menu = menu_;
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  return {};
}

}  // namespace

// The stated size is both the buffer's length and a check. A stream that needs more room fails to
// decode, and one that yields less, say 900 bytes for a stated 1000, fails the comparison; serve()
// refuses the request in both cases.
std::optional<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = asset.size;
  const auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_handler_ = std::move(handler);
  return *this;
}

// Replaces the names and the handler of an earlier call; they don't add up.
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

// Only setup errors get a prefix: the text "no disk" reads "Failed to setup app: no disk" from
// that stage and stays "no disk" from the start stage.
std::string RunFailure::message() const {
  return stage == Stage::Setup ? "Failed to setup app: " + text : text;
}

std::expected<int, RunFailure> Builder::run(Config config) {
  if (!pool_) pool_ = std::make_shared<orv::BlockingPool>();
  // Must come before the config is moved into the application, because it reads the capabilities
  // from it.
  auto bridge = std::make_unique<Bridge>(command_names_, command_handler_, config.capabilities, states_, pool_);
  // The application lives until the process ends: command bodies may still be running on
  // worker threads when the loop stops, and they hold references into it.
  auto* app = new GtkApp(std::move(config), states_, std::move(bridge), window_handler_);
  if (auto started = app->start(); !started)
    return std::unexpected(RunFailure{RunFailure::Stage::Start, started.error()});
  // Runs after the configured windows exist and before the main loop, so it can look windows up by
  // label. Its failure ends the run without entering the loop.
  if (setup_) {
    if (auto done = setup_(*app); !done) return std::unexpected(RunFailure{RunFailure::Stage::Setup, done.error()});
  }
  return app->run_loop();
}

}  // namespace shell
