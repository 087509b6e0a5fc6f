// The least a program needs to show the workbench page: one GTK window, one web view, the same
// page from the same custom scheme under the same policy, and nothing else (no bridge, no
// capabilities, no tray, no second window). Start-up of the real program is measured beside it.
// With SHELL_TEST_CONTROL set it answers the same {"op": "eval"} control lines the end-to-end
// driver sends, so one harness measures both.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "base/json.h"
#include "main/configuration.h"
#include "main/page_assets.h"
#include "shell/assets.h"

namespace {

using orv::json::Json;

std::vector<shell::Asset> g_assets;
// Unpacked assets by path. WebKit is handed these strings without a copy, which holds because no
// entry is erased or rewritten and map nodes do not move.
std::map<std::string, std::string> g_decompressed;
WebKitWebView* g_view = nullptr;

// Every request is finished once, with an error or a response; a path outside g_assets gets the
// not-found error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = uri.substr(uri.find("localhost") + 9);
  const shell::Asset* asset = shell::find_asset(g_assets, path);
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto it = g_decompressed.find(asset->path);
  if (it == g_decompressed.end()) it = g_decompressed.emplace(asset->path, *shell::decompress_asset(*asset)).first;
  GBytes* bytes = g_bytes_new_static(it->second.data(), it->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(it->second.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(orv::app::kContentSecurityPolicy).c_str());
  // This call takes ownership of the headers, so they are not released here as the stream and
  // response are.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The driver's eval: the body of an async function, its awaited value as JSON text.
std::string eval_on_main(const std::string& js) {
  // The job holds only a pointer to this promise on the stack; future.get() below keeps the frame
  // alive until the callback has set the value.
  std::promise<std::string> result;
  auto future = result.get_future();
  struct Job {
    std::string body;
    std::promise<std::string>* result;
  };
  // The inner async function lets the driver's text use its own return. "return 1 + 1" becomes the
  // JSON text "2", which the callback parses back to a number.
  auto* job = new Job{"return JSON.stringify(await (async () => {" + js + "})());", &result};
  // Web view calls belong on the thread of the GTK loop. While gtk_main owns the default context,
  // a call from a client thread is queued there.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        webkit_web_view_call_async_javascript_function(
            g_view, j->body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
              auto* j = static_cast<Job*>(data);
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
              // A script that throws gives no value, hence ok false. One that returns undefined
              // has no JSON text, so ok is true and value stays null.
              Json out = {{"ok", value != nullptr}, {"value", nullptr}};
              if (value != nullptr && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                if (auto parsed = orv::json::parse(text)) out["value"] = *parsed;
                g_free(text);
              }
              if (value != nullptr) g_object_unref(value);
              j->result->set_value(out.dump());
              delete j;
            },
            j);
        return G_SOURCE_REMOVE;
      },
      job);
  return future.get();
}

// Accepting and each client run on their own threads, because an eval blocks its thread until the
// main loop answers; waiting on the main thread would stop that loop.
void control(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  ::unlink(path);
  // bind refuses a path that already exists, so a socket file left by an earlier run is unlinked
  // first. On failure the window runs without the control channel.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 2) != 0) return;
  std::thread([fd] {
    while (true) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) return;
      std::thread([client] {
        std::string buffer;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(client, chunk, sizeof chunk)) > 0) {
          buffer.append(chunk, static_cast<std::size_t>(n));
          // One read may hold several lines or end inside one. Whole lines are answered in order,
          // and an unfinished tail waits in buffer for the next read.
          for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            const auto request = orv::json::parse(buffer.substr(0, nl));
            buffer.erase(0, nl + 1);
            const std::string reply =
                (request && request->value("op", "") == "eval" ? eval_on_main(request->value("js", ""))
                                                               : std::string(R"({"ok":false})")) +
                "\n";
            if (::write(client, reply.data(), reply.size()) < 0) break;
          }
        }
        ::close(client);
      }).detach();
    }
  }).detach();
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // The assets and the scheme handler must be in place before the load below, because serve looks
  // up the page there.
  g_assets = orv::app::page_assets();
  WebKitWebContext* context = webkit_web_context_new();
  // The sandbox setting must come before the context starts a web process, so before the view
  // exists.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "orvessa-app", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvessa — Work");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(g_view, "orvessa-app://localhost/index.html");
  gtk_widget_show_all(window);
  // Started after g_view is set, since eval jobs use it.
  if (const char* path = std::getenv("SHELL_TEST_CONTROL")) control(path);
  gtk_main();
  return 0;
}
