#include "routes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace work_host {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The accepted socket of a request, found by its peer's port: the server library does not hand
// it out, and a test that drops a connection needs it.
int socket_of(const httplib::Request& req) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == req.remote_port)
      return fd;
  }
  return -1;
}

// Closes the request's connection at once, without an answer; the server library goes on with
// a stand-in descriptor that swallows what it writes.
void drop_connection(const httplib::Request& req) {
  const int fd = socket_of(req);
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  ::dup2(null_fd, fd);
  ::close(null_fd);
}

bool authorized(const httplib::Request& req, const Host& host) {
  return constant_time_equal(req.get_header_value("Authorization"), "Bearer " + host.token());
}

// A test may have set a canned answer for this route, or only a delay before the normal one.
HandlerResponse apply_override(const httplib::Request& req, httplib::Response& res, const Host& host) {
  const auto o = host.override_for(req.method + " " + req.path);
  if (!o) return HandlerResponse::Unhandled;
  if (o->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o->delay_ms));
  if (o->passthrough) return HandlerResponse::Unhandled;
  res.status = o->status;
  for (const auto& [k, v] : o->headers) res.set_header(k, v);
  res.set_content(o->body, o->content_type);
  return HandlerResponse::Handled;
}

// A route that answers from the host alone.
httplib::Server::Handler read_route(std::function<Json()> read) {
  return [read = std::move(read)](const httplib::Request&, httplib::Response& res) { answer(res, 200, read()); };
}

// A task route: the host operation gets the id from the path and the JSON body, and sets the status.
using Operation = std::function<Json(const std::string& id, const Json& body, int& status)>;

httplib::Server::Handler task_route(Host& host, Operation op) {
  return [&host, op = std::move(op)](const httplib::Request& req, httplib::Response& res) {
    // Every POST is recorded once it is read, unless a test drops it first.
    if (req.method == "POST") {
      const std::string drop = host.take_post_drop();
      if (drop != "before_read") host.record_post({req.path, req.body});
      if (!drop.empty()) return drop_connection(req);
    }
    int status = 200;
    const Json out = op(req.matches.size() > 1 ? std::string(req.matches[1]) : std::string(), body_json(req), status);
    answer(res, status, out);
  };
}

}  // namespace

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

Json body_json(const httplib::Request& req) { return Json::parse(req.body, nullptr, /*allow_exceptions=*/false); }

void install_routes(httplib::Server& server, Host& host) {
  server.set_pre_routing_handler([&host](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, host)) {
      answer(res, 401, {{"error", "unauthorized"}});
      return HandlerResponse::Handled;
    }
    return apply_override(req, res, host);
  });
  add_work_routes(server, host);
  add_stream_route(server, host);
  add_test_controls(server, host);
}

void add_work_routes(httplib::Server& server, Host& host) {
  const std::string id = kIdPattern;
  server.Get("/health", read_route([&host] { return host.health(); }));
  server.Get("/workspace", read_route([&host] { return host.workspace(); }));
  server.Get("/sessions", read_route([&host] { return host.list_tasks(); }));
  server.Post("/sessions",
              task_route(host, [&host](const std::string&, const Json& b, int& s) { return host.create_task(b, s); }));
  server.Get("/sessions/" + id,
             task_route(host, [&host](const std::string& t, const Json&, int& s) { return host.get_task(t, s); }));
  server.Post("/sessions/" + id + "/turns", task_route(host, [&host](const std::string& t, const Json& b, int& s) {
                return host.submit_turn(t, b, s);
              }));
  server.Post("/sessions/" + id + "/cancel",
              task_route(host, [&host](const std::string& t, const Json&, int& s) { return host.cancel(t, s); }));
  server.Post("/sessions/" + id + "/title",
              task_route(host, [&host](const std::string& t, const Json& b, int& s) { return host.rename(t, b, s); }));
  server.Post("/consent/" + id,
              task_route(host, [&host](const std::string& t, const Json& b, int& s) { return host.decide(t, b, s); }));
}

}  // namespace work_host
