// One top-level window holding one web view: its page, its listeners and its bridge messages.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/bridge.h"

namespace shell::gtk {

class GtkWindowImpl;

// What a window needs from the application that owns it.
class WindowHost {
 public:
  // Calls `load` once every local window's first page has loaded, or after a few seconds at most.
  virtual void after_local_pages(std::function<void()> load) = 0;
  // A window's first page finished loading (or failed to).
  virtual void window_loaded(GtkWindowImpl& window) = 0;
  virtual ~WindowHost() = default;
  virtual WebKitWebContext* context() const = 0;
  virtual const Bridge& bridge() const = 0;
  virtual const std::string& local_origin() const = 0;
  virtual GdkPixbuf* icon() const = 0;
  // The script injected into the window's pages: the working bridge, or for a window that can
  // hold no capability, one that refuses every call in the page.
  virtual std::string bridge_script(bool may_post) const = 0;
  // The body of the call that hands a page a large answer's text (`answer`) and its id (`id`).
  virtual const std::string& large_answer_call() const = 0;
  virtual void window_event(GtkWindowImpl& window, WindowEvent event, bool& prevent_close) = 0;
};

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(WindowHost& host, const WindowConfig& config);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool focus(std::string_view activation_token) override;
  bool set_title(const std::string& title) override;
  bool navigate(const std::string& url) override;
  bool is_visible() const override;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  bool serves_local() const { return local_; }
  bool first_load_done() const { return first_load_done_; }

  // The caller as this window's current page makes it.
  Caller caller() const;

  // Listener ids by event name, for the page now shown.
  const std::map<std::string, std::set<std::uint64_t>>& listeners() const { return listeners_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  WindowHost& host_;
  std::string label_;
  bool local_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::uint64_t last_listener_ = 0;
  std::string first_url_;  // what the window was created with
  std::function<std::string(const std::string&)> failure_page_;
  std::vector<gint64> restarts_;  // when the page was loaded again after its process ended
  bool first_load_done_ = false;
};

}  // namespace shell::gtk
