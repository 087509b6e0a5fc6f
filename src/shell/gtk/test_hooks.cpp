/*
 * Serves a Unix socket on which a test sends one JSON object per line and reads one JSON line back
 * for each. An accept thread gives each client a thread of its own, which hands every well-formed
 * request to the GTK main loop as a heap-allocated Job and blocks on the job's future until it is
 * answered. Scripts and snapshots finish in WebKit callbacks, so the job outlives the handler and
 * the loop keeps running meanwhile. Without SHELL_TEST_HOOKS only a start function returning null
 * is compiled.
 */
#include "shell/gtk/test_hooks.h"

#ifdef SHELL_TEST_HOOKS

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/json.h"
#include "shell/app.h"
#include "shell/gtk/loop.h"

namespace shell {
namespace {

using orv::json::Json;

class SocketHooks final : public TestHooks {
 public:
  SocketHooks(App& app, Access access, std::string path)
      : app_(app), access_(std::move(access)), path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    // A file left at the path would make bind fail, hence the unlink before it. If bind or listen
    // fails, no thread starts, and thread_ stays unjoinable, which the destructor checks.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketHooks() override {
    // Set before the shutdown, which on Linux makes a blocked accept4 return with an error and so
    // ends serve().
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.detach();  // a client may still be connected
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // A thread per client, so one that waits for a slow script does not keep the others from
      // being served.
      std::thread([this, client] { talk(client); }).detach();
    }
  }

  void talk(int client) {
    std::string buffer;
    char chunk[4096];
    while (true) {
      const ssize_t n = ::read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // One read may bring several lines or end in the middle of one: whole lines are taken off
      // the front in order, and an unfinished rest stays in the buffer for the next read.
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        const std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        // Blocks until the request is answered, so a client's requests run one after the other and
        // its replies keep their order.
        const std::string reply = on_main_thread(line) + "\n";
        std::size_t done = 0;
        // A write may take only part of the reply; the loop goes on from where the last one
        // stopped.
        while (done < reply.size()) {
          const ssize_t w = ::write(client, reply.data() + done, reply.size() - done);
          if (w <= 0) break;
          done += static_cast<std::size_t>(w);
        }
      }
    }
    ::close(client);
  }

  // One request on its way from a client's thread to the main loop and back. It belongs to
  // whichever step is handling it, and finish() deletes it.
  struct Job {
    SocketHooks* self;
    Json request;
    std::promise<Json> result;
    // For an eval: when the window's thread took it, by the wall clock in milliseconds, so that a
    // caller that times the call can tell its wait for this thread from its wait for the page.
    double taken_at = 0;
  };

  // Runs on a client's thread. A line that is not a JSON object is refused here, without troubling
  // the main loop.
  std::string on_main_thread(const std::string& line) {
    auto parsed = orv::json::parse(line);
    if (!parsed || !parsed->is_object()) return R"({"ok":false,"error":"bad request"})";
    auto* job = new Job{this, *parsed, {}};
    // The future is taken before the job is handed over: the main loop may finish and delete the
    // job before run_on_loop even returns.
    auto future = job->result.get_future();
    gtk::run_on_loop(
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->self->handle(j);
          return G_SOURCE_REMOVE;
        },
        job);
    return orv::json::dump(future.get());
  }

  // Each request must get here exactly once: without it the client's thread waits forever, and a
  // second call would touch a deleted job. Callers read what they need from the job beforehand.
  static void finish(Job* job, Json value) {
    job->result.set_value(std::move(value));
    delete job;
  }

  // Runs on the main thread. The two operations that need no window come before the lookup, so
  // they work even when the named window does not exist.
  void handle(Job* job) {
    const Json& r = job->request;
    const std::string op = r.value("op", "");
    const std::string label = r.value("window", "main");
    if (op == "menu") {
      access_.menu(r.value("id", ""));
      return finish(job, {{"ok", true}});
    }
    if (op == "exit") {
      return finish(job, {{"ok", app_.exit(r.value("status", 0))}});
    }
    auto* view = static_cast<WebKitWebView*>(access_.view(label));
    auto* widget = static_cast<GtkWidget*>(access_.widget(label));
    if (view == nullptr || widget == nullptr) return finish(job, {{"ok", false}, {"error", "no such window"}});
    if (op == "state") {
      const char* uri = webkit_web_view_get_uri(view);
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
      return finish(
          job, {{"ok", true},
                {"visible", static_cast<bool>(gtk_widget_get_visible(widget))},
                {"title", gtk_window_get_title(GTK_WINDOW(widget)) ? gtk_window_get_title(GTK_WINDOW(widget)) : ""},
                {"uri", uri ? uri : ""},
                {"width", width},
                {"height", height}});
    }
    // Takes the same delete-event path as a user's click on the close button, so the window's own
    // handler decides what happens; the answer only says that closing was asked for.
    if (op == "close") {
      gtk_window_close(GTK_WINDOW(widget));
      return finish(job, {{"ok", true}});
    }
    if (op == "resize") {
      gtk_window_resize(GTK_WINDOW(widget), r.value("width", 800), r.value("height", 600));
      return finish(job, {{"ok", true}});
    }
    if (op == "eval") {
      job->taken_at = static_cast<double>(g_get_real_time()) / 1000.0;
      // The body of an async function: its awaited return value comes back as JSON.
      const std::string body = "return JSON.stringify(await (async () => {" + r.value("js", "") + "})());";
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* j = static_cast<Job*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // No value means the script threw or could not run. The message is copied into the
            // answer before the error that owns it is freed.
            if (value == nullptr) {
              finish(j, {{"ok", false}, {"error", error ? error->message : "failed"}});
              if (error) g_error_free(error);
              return;
            }
            Json out = {{"ok", true}, {"value", nullptr}, {"taken_at", j->taken_at}};
            // The script's result arrives as JSON text: "return 1 + 1" gives the string "2",
            // parsed to the number 2. A script that returns nothing makes JSON.stringify give
            // undefined, which is no string, so the value stays null.
            if (jsc_value_is_string(value)) {
              char* text = jsc_value_to_string(value);
              auto parsed = orv::json::parse(text);
              g_free(text);
              if (parsed) out["value"] = *parsed;
            }
            g_object_unref(value);
            finish(j, out);
          },
          job);
      return;
    }
    if (op == "snapshot") {
      webkit_web_view_get_snapshot(
          view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* j = static_cast<Job*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            bool ok = false;
            if (surface != nullptr) {
              // The target path is read from the request only now, which works because the job
              // lives until finish().
              ok = cairo_surface_write_to_png(surface, j->request.value("path", "").c_str()) == CAIRO_STATUS_SUCCESS;
              cairo_surface_destroy(surface);
            }
            finish(j, {{"ok", ok}});
          },
          job);
      return;
    }
    finish(job, {{"ok", false}, {"error", "unknown op"}});
  }

  App& app_;
  Access access_;
  std::string path_;
  int fd_ = -1;
  // Written by the destructor's thread and read by the accept thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

// An unset and an empty variable both mean that no socket is wanted; the caller then gets null.
std::unique_ptr<TestHooks> TestHooks::start_if_requested(App& app, Access access) {
  const char* path = std::getenv("SHELL_TEST_CONTROL");
  if (path == nullptr || *path == '\0') return nullptr;
  return std::make_unique<SocketHooks>(app, std::move(access), path);
}

}  // namespace shell

#else

namespace shell {
std::unique_ptr<TestHooks> TestHooks::start_if_requested(App&, Access) { return nullptr; }
}  // namespace shell

#endif
