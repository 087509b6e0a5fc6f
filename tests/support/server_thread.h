// Runs a cpp-httplib server on 127.0.0.1 with a free port for the life of the object.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace orv::testing {

template <class Server = httplib::Server>
class ServerThread {
 public:
  template <class... Args>
  explicit ServerThread(Args&&... args) : server_(std::forward<Args>(args)...) {
    server_.set_tcp_nodelay(true);
  }
  ~ServerThread() { stop(); }

  Server& server() { return server_; }

  // Binds, then serves on a thread; the port is listening when this returns.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orv::testing
