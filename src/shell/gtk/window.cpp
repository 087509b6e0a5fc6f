#include "shell/gtk/window.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "base/url.h"
#include "shell/gtk/event_delivery.h"
#include "shell/gtk/loop.h"
#include "shell/page_message.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace shell::gtk {
namespace {

constexpr const char* kMessageHandler = "shell";

// One pending page call: the reply object and the JavaScript context to answer in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* pending, const std::string& text) {
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

void refuse(PendingReply* pending, MessageProblem problem) { send_reply(pending, error_answer(problem_text(problem))); }

constexpr std::size_t kLargeAnswer = 1024 * 1024;
// The pieces a large answer is cut in, for the page to read one at a time: those of event batches.
constexpr std::size_t kAnswerPieceBytes = EventDelivery::kPieceBytes;

// A large answer (a long task list, a task with a long history) went through several copies and
// a parsed form on its way; once they are freed, their memory is given back to the system rather
// than kept for later.
void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// A large answer does not travel as the call's reply: made into an engine string on this thread
// (in UTF-16, twice its size) and copied again for the reply, it held this thread for a few tenths
// of a second and the process's memory at four times its size. Its text goes first, as the
// arguments of calls into the page (the way event batches travel), and once the page has taken
// it, the reply says which answer it was. The page's bridge joins the two (see the bridge script).
struct LargeAnswer {
  GWeakRef view;
  // The page that asked; a page loaded meanwhile does not get its answer.
  guintptr page = 0;
  // The call that hands it over (the host's, which lives as long as the program).
  const std::string* call = nullptr;
};

// The most text one call hands over, as for an event batch: a call's arguments are converted on
// this thread, at about a tenth of a second for 10 MB, so a larger text goes in parts, one call
// after the other, and what the window has to do comes in between.
constexpr std::size_t kLargeAnswerPart = EventDelivery::kMaxBatchBytes;

// Which page a view shows: counted up whenever another page takes its place (a load is
// committed) or its process ends.
constexpr const char* kPageCount = "orvessa-page-count";

guintptr page_of(WebKitWebView* view) {
  return reinterpret_cast<guintptr>(g_object_get_data(G_OBJECT(view), kPageCount));
}

void next_page(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kPageCount, reinterpret_cast<gpointer>(page_of(view) + 1));
}

// A large answer's text on its way into the page, part by part (two on their way at a time, so
// the next is there when the page has taken one), and the reply that follows it.
struct LargeSent {
  PendingReply* pending;
  std::string text;
  std::size_t next = 0;  // where the part still to hand over starts
  std::uint64_t id;
  guintptr page;
  const std::string* call;
  int in_flight = 0;
  bool failed = false;     // the page did not take a part
  bool page_gone = false;  // another page took its place meanwhile
};

void on_large_answer_part_taken(GObject* view, GAsyncResult* result, gpointer data);

// Hands the next part of `sent`'s text to the page.
void send_large_answer_part(WebKitWebView* view, LargeSent* sent) {
  const std::size_t end = text_part_end(sent->text, sent->next, kLargeAnswerPart);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  char* part = static_cast<char*>(g_malloc(end - sent->next + 1));
  std::memcpy(part, sent->text.data() + sent->next, end - sent->next);
  part[end - sent->next] = '\0';
  g_variant_dict_insert_value(&dict, "answer", g_variant_new_take_string(part));
  g_variant_dict_insert_value(&dict, "id", g_variant_new_double(static_cast<double>(sent->id)));
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  sent->next = end;
  sent->in_flight += 1;
  webkit_web_view_call_async_javascript_function(view, sent->call->c_str(), static_cast<gssize>(sent->call->size()),
                                                 args, nullptr, nullptr, nullptr, on_large_answer_part_taken, sent);
  g_variant_unref(args);
}

void on_large_answer_part_taken(GObject* view, GAsyncResult* result, gpointer data) {
  auto* sent = static_cast<LargeSent*>(data);
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  sent->in_flight -= 1;
  if (page_of(WEBKIT_WEB_VIEW(view)) != sent->page) {
    sent->page_gone = true;
  } else if (value == nullptr) {
    sent->failed = true;
  }
  if (!sent->failed && !sent->page_gone && sent->next < sent->text.size()) {
    send_large_answer_part(WEBKIT_WEB_VIEW(view), sent);
    return;
  }
  if (sent->in_flight > 0) return;
  if (sent->failed && !sent->page_gone) {
    // The page did not take a part: the text goes as the ordinary reply after all, so the call
    // is answered either way.
    send_reply(sent->pending, sent->text);
  } else {
    // Taken; or the page that asked is gone, and the short reply reaches no one.
    send_reply(sent->pending, "{\"large\":" + std::to_string(sent->id) + "}");
  }
  delete sent;
  give_back_free_memory();
}

// Sends `text` as a large answer where it can: to the page that asked, and as valid UTF-8 (what a
// GVariant string must be). False when it cannot: the caller then sends it as the ordinary reply,
// which always reaches the page that asked, or nowhere once that page is gone.
bool send_large_answer(PendingReply* pending, WebKitWebView* view, const LargeAnswer& to, std::string& text) {
  if (page_of(view) != to.page || !g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  static std::uint64_t last_id = 0;
  auto* sent = new LargeSent{pending, std::move(text), 0, ++last_id, to.page, to.call};
  send_large_answer_part(view, sent);
  if (sent->next < sent->text.size()) send_large_answer_part(view, sent);
  return true;
}

// The length of a string value in UTF-16 units, read without copying the string out of the engine.
std::optional<double> string_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  if (length == nullptr) return std::nullopt;
  std::optional<double> out;
  if (jsc_value_is_number(length)) out = jsc_value_to_double(length);
  g_object_unref(length);
  return out;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(WindowHost& host, const WindowConfig& config)
    : host_(host), label_(config.label), local_(!config.external) {
  // A window that no capability can ever apply to gets no message handler at all: whatever its
  // page posts, however large, never leaves the web process.
  const bool may_post = host.bridge().may_post(Caller{label_, local_});
  content_ = webkit_user_content_manager_new();
  const std::string script_text = host.bridge_script(may_post);
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (may_post) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_message), this);
  }

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context(), "user-content-manager", content_, nullptr));
  // Our own pages are text and forms: drawn by the processor they need no GL context. With one,
  // every frame goes through GL, which on a machine without a graphics driver (a virtual machine,
  // a remote desktop) is the processor again, several threads of it, and the context's buffers
  // stay in the web process. During a flood of events that drawing took about as much processor
  // time as the events themselves. The chat window, which shows the maker's web page, keeps
  // WebKit's choice.
  if (local_) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  failure_page_ = config.failure_page;
  if (failure_page_) g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (host.icon() != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), host.icon());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // Where no compositing manager keeps the windows' contents (a bare X server, Xvfb), an uncovered
  // part of the window must be drawn again, and the web view's compositor redraws it out of place:
  // a strip of the window's own background stays at the top, as high as the covering window was
  // shorter. The whole view is drawn again instead whenever the window comes into view.
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility), this);

  const std::string url =
      local_ ? host.local_origin() + "/" + (config.content.starts_with("/") ? config.content.substr(1) : config.content)
             : config.content;
  first_url_ = url;
  if (config.load_after_local_pages) {
    host.after_local_pages([this] {
      // Unless something else was loaded meanwhile.
      const char* now = webkit_web_view_get_uri(view_);
      if (now == nullptr || *now == '\0') webkit_web_view_load_uri(view_, first_url_.c_str());
    });
  } else {
    webkit_web_view_load_uri(view_, url.c_str());
  }
  if (config.visible) gtk_widget_show_all(window_);
}

GtkWindowImpl::~GtkWindowImpl() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (content_ != nullptr) g_object_unref(content_);
}

bool GtkWindowImpl::show() {
  gtk_widget_show_all(window_);
  return true;
}

bool GtkWindowImpl::hide() {
  gtk_widget_hide(window_);
  return true;
}

bool GtkWindowImpl::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return true;
}

bool GtkWindowImpl::focus(std::string_view activation_token) {
  // With the launcher's token, a desktop that prevents focus stealing knows the user asked for
  // this window (X11: the token's time stamp; Wayland: xdg-activation).
  if (!activation_token.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), std::string(activation_token).c_str());
  gtk_window_present(GTK_WINDOW(window_));
  return true;
}

bool GtkWindowImpl::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return true;
}

bool GtkWindowImpl::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  return true;
}

bool GtkWindowImpl::is_visible() const { return gtk_widget_get_visible(window_); }

Caller GtkWindowImpl::caller() const {
  Caller c;
  c.window = label_;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri != nullptr && local_) {
    const auto parsed = orv::Url::parse(uri);
    c.local = parsed && (parsed->protocol() + "//" + parsed->host()) == host_.local_origin();
  }
  return c;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  bool prevent = false;
  w->host_.window_event(*w, WindowEvent::CloseRequested, prevent);
  if (!prevent) w->hide();  // windows live as long as the application; closing only hides
  return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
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
    if (!uri.starts_with(w->host_.local_origin() + "/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (event == WEBKIT_LOAD_FINISHED && !w->first_load_done_) {
    w->first_load_done_ = true;
    w->host_.window_loaded(*w);
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) w->listeners_.clear();
  if (event == WEBKIT_LOAD_COMMITTED) next_page(w->view_);
}

// The page's process ended (it crashed or ran out of memory): the window loads its page again
// rather than stay blank, but not in a loop: at most three times a minute.
void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  next_page(w->view_);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(w->restarts_, [&](gint64 t) { return now - t > 60'000'000; });
  if (w->restarts_.size() >= 3) return;
  w->restarts_.push_back(now);
  w->listeners_.clear();
  const char* uri = webkit_web_view_get_uri(w->view_);
  webkit_web_view_load_uri(w->view_, uri != nullptr && *uri != '\0' ? uri : w->first_url_.c_str());
}

// A page that could not be loaded is replaced by the program's own explanation. A load that was
// only interrupted (a newer navigation, a download, a policy) is not a failure.
gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  const bool interrupted =
      error != nullptr &&
      (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
       g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
  if (interrupted) return FALSE;
  const std::string failed = uri != nullptr ? uri : "";
  const std::string html = w->failure_page_(failed);
  webkit_web_view_load_alternate_html(w->view_, html.c_str(), failed.c_str(), nullptr);
  return TRUE;
}

gboolean GtkWindowImpl::on_visibility(GtkWidget*, GdkEvent* event, gpointer self) {
  if (event->visibility.state != GDK_VISIBILITY_FULLY_OBSCURED)
    gtk_widget_queue_draw(GTK_WIDGET(static_cast<GtkWindowImpl*>(self)->view_));
  return FALSE;
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto* pending =
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Who asks and how much they send are settled before anything is copied or parsed.
  const Caller caller = w->caller();
  const Bridge& bridge = w->host_.bridge();
  if (!bridge.may_post(caller)) {
    refuse(pending, MessageProblem::NoAccess);
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    refuse(pending, MessageProblem::Malformed);
    return TRUE;
  }
  const auto length = string_length(value);
  if (!length || *length > static_cast<double>(kMaxPageMessageUnits)) {
    refuse(pending, length ? MessageProblem::TooLarge : MessageProblem::Malformed);
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  auto message = parse_page_message(raw);
  g_free(raw);
  if (!message) {
    refuse(pending, message.error());
    return TRUE;
  }

  if (const auto* listen = std::get_if<ListenMessage>(&*message)) {
    if (!bridge.may_listen(caller)) {
      send_reply(pending, error_answer(not_allowed_text("listen")));
    } else {
      const std::uint64_t id = ++w->last_listener_;
      w->listeners_[listen->event].insert(id);
      send_reply(pending, ok_answer(std::to_string(id)));
    }
    return TRUE;
  }
  if (const auto* unlisten = std::get_if<UnlistenMessage>(&*message)) {
    if (!bridge.may_unlisten(caller)) {
      send_reply(pending, error_answer(not_allowed_text("unlisten")));
      return TRUE;
    }
    if (unlisten->id) {
      auto it = w->listeners_.find(unlisten->event);
      if (it != w->listeners_.end()) {
        it->second.erase(*unlisten->id);
        if (it->second.empty()) w->listeners_.erase(it);
      }
    }
    send_reply(pending, ok_answer("null"));
    return TRUE;
  }
  auto& invoke = std::get<InvokeMessage>(*message);
  // Answers come back on the GTK main thread, whatever thread the command finished on, and go
  // ahead of the event batches waiting there: a page call is not held up by a flood of events.
  // (A large answer's text goes into the page first, behind the batches already on their way
  // there, four at most; its reply follows.)
  auto* large = new LargeAnswer{};
  g_weak_ref_init(&large->view, w->view_);
  large->page = page_of(w->view_);
  large->call = &w->host_.large_answer_call();
  bridge.invoke(caller, std::move(invoke.command), std::move(invoke.args), [pending, large](Outcome outcome) {
    struct Answer {
      PendingReply* pending;
      LargeAnswer* large;
      std::string text;
    };
    auto* answer = new Answer{pending, large, outcome ? ok_answer(*outcome) : error_answer(outcome.error())};
    // Cut here, off the window's thread, so the page can read it a piece at a time.
    if (answer->text.size() > kLargeAnswer)
      if (auto pieces = answer_in_pieces(answer->text, kAnswerPieceBytes)) answer->text = std::move(*pieces);
    run_on_loop(
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          const bool large = a->text.size() > kLargeAnswer;
          auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&a->large->view));
          const bool handed = large && view != nullptr && send_large_answer(a->pending, view, *a->large, a->text);
          if (!handed) send_reply(a->pending, a->text);
          if (view != nullptr) g_object_unref(view);
          g_weak_ref_clear(&a->large->view);
          delete a->large;
          delete a;
          // A text handed to the page is given back once the page has taken it.
          if (large && !handed) give_back_free_memory();
          return G_SOURCE_REMOVE;
        },
        answer, nullptr, G_PRIORITY_HIGH);
  });
  return TRUE;
}

}  // namespace shell::gtk
