// A second listener that plays a service which prefers HTTP/2 and refuses every stream: a client
// that offers "h2" gets it, and each request it opens is answered with RST_STREAM
// (REFUSED_STREAM), which invites a client to send the request again; each stream is recorded. A
// client that offers only HTTP/1.1 is carried through to the main listener, which serves and
// records it as usual. So tests can count how often one request reached the host.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host.h"
#include "tls.h"

namespace service_host {

class H2Refuser {
 public:
  // `main_port`: the main listener on 127.0.0.1, where HTTP/1.1 connections are carried.
  H2Refuser(Host& host, const ServerIdentity& identity, int main_port);
  ~H2Refuser();
  H2Refuser(const H2Refuser&) = delete;
  H2Refuser& operator=(const H2Refuser&) = delete;

  // Listens on 127.0.0.1:port (0: a free one); the port, or -1.
  int listen(int port);
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void serve_h2(SSL* ssl);
  void serve_http1(SSL* client);
  void pipe_both_ways(SSL* client, SSL* backend);

  Host& host_;
  int main_port_;
  SSL_CTX* ctx_ = nullptr;
  SSL_CTX* client_ctx_ = nullptr;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
};

}  // namespace service_host
