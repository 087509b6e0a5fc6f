// A loopback TCP server that answers each connection with a script of raw bytes, for the
// failures an ordinary HTTP server will not produce (garbage status lines, resets, silence).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace orv::testing {

class RawServer {
 public:
  // `handler` gets the connected socket after the request head was read, and the head.
  using Handler = std::function<void(int fd, const std::string& request)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static void send_all(int fd, const std::string& bytes);
  // Closes with a TCP reset instead of an orderly shutdown.
  static void reset(int fd);

 private:
  void serve();
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orv::testing
