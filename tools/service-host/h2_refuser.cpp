/*
 * Accepts TLS connections on a loopback port and splits them by the ALPN result: "h2" connections
 * get a small hand-written frame loop, the others are relayed to the main listener. One acceptor
 * thread starts a thread per connection, and serve() keeps that connection's descriptor and SSL
 * object from handshake to close. The acceptor, the connection threads and stop() share
 * connections_ and open_fds_ under mutex_, while stopping_ ends their loops. The constructor
 * prepares both TLS contexts, listen() needs them, and stop() does its work once, at the latest
 * from the destructor.
 */
#include "h2_refuser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace service_host {
namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6, kGoAway = 0x7;
// END_STREAM and ACK share bit 0x1; the frame type decides which one is meant.
constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kPadded = 0x8;
constexpr std::uint32_t kRefusedStream = 0x7;
// Bounds the buffer for one frame, since the 24-bit length field could ask for almost 16 MiB.
constexpr std::size_t kMaxFrame = 1 << 20;
constexpr int kIdleMs = 30'000;

// The client's offer decides: "h2" when it offers it, otherwise no protocol (HTTP/1.1).
int select_h2(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in, unsigned int in_len,
              void*) {
  for (unsigned int i = 0; i < in_len;) {
    // The offer is a run of length-prefixed names. For 08 "http/1.1" 02 "h2" (12 bytes), i goes
    // from 0 to 9 and the match is found there.
    const unsigned int n = in[i];
    // A name said to run past the end of the list stops the search before memcmp can read beyond
    // it.
    if (i + 1 + n > in_len) break;
    if (n == 2 && std::memcmp(in + i + 1, "h2", 2) == 0) {
      *out = in + i + 1;
      *out_len = 2;
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  // NOACK lets the handshake go on without a protocol, so serve() sees a length of 0 and takes the
  // HTTP/1.1 path.
  return SSL_TLSEXT_ERR_NOACK;
}

// Reads exactly `n` bytes; false at the end, on an error or after a long silence.
bool read_exactly(SSL* ssl, char* out, std::size_t n) {
  const int fd = SSL_get_fd(ssl);
  while (n > 0) {
    // Bytes that OpenSSL has already decrypted are invisible to poll(), which would wait here for
    // data that has arrived.
    if (SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kIdleMs) != 1) return false;
    }
    // The cap of 65536 keeps the size within an int; the loop fetches the rest.
    const int got = SSL_read(ssl, out, static_cast<int>(std::min<std::size_t>(n, 1 << 16)));
    if (got <= 0 && SSL_get_error(ssl, got) == SSL_ERROR_WANT_READ) continue;  // a record of TLS's own
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(SSL* ssl, const std::string& bytes) {
  return bytes.empty() ||
         SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Builds the 9-byte header (24-bit length, type, flags, 32-bit stream, high bytes first) and adds
// the payload. Refusing stream 5 gives 00 00 04 03 00 00 00 00 05, then 00 00 00 07.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string f;
  const auto n = static_cast<std::uint32_t>(payload.size());
  f.push_back(static_cast<char>(n >> 16));
  f.push_back(static_cast<char>(n >> 8));
  f.push_back(static_cast<char>(n));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>((stream >> shift) & 0xff));
  return f + payload;
}

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

H2Refuser::H2Refuser(Host& host, const ServerIdentity& identity, int main_port) : host_(host), main_port_(main_port) {
  client_ctx_ = SSL_CTX_new(TLS_client_method());
  ctx_ = SSL_CTX_new(TLS_server_method());
  // With either context missing, listen() returns -1 and no thread starts.
  if (ctx_ == nullptr || client_ctx_ == nullptr) return;
  SSL_CTX_use_certificate(ctx_, identity.certificate);
  SSL_CTX_use_PrivateKey(ctx_, identity.key);
  SSL_CTX_set_alpn_select_cb(ctx_, select_h2, nullptr);
  // A read that finds only a record of TLS's own (the main listener sends session tickets after
  // its handshake) returns instead of waiting for data on the same connection: while it waited,
  // the carrying loop could not pass the client's request on, the main listener gave up after
  // its read timeout and the request was lost.
  SSL_CTX_clear_mode(ctx_, SSL_MODE_AUTO_RETRY);
  SSL_CTX_clear_mode(client_ctx_, SSL_MODE_AUTO_RETRY);
}

H2Refuser::~H2Refuser() {
  // Joins the threads before the contexts they use are freed.
  stop();
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (client_ctx_ != nullptr) SSL_CTX_free(client_ctx_);
}

// Call it again only after a failure: assigning over a running acceptor_ would terminate the
// process.
int H2Refuser::listen(int port) {
  if (ctx_ == nullptr || client_ctx_ == nullptr) return -1;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return -1;
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // getsockname() writes the bound port back into addr, which is how a request for port 0 learns
  // the number it got.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return -1;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
  return ntohs(addr.sin_port);
}

void H2Refuser::stop() {
  if (stopping_.exchange(true)) return;
  // Wakes the blocked accept4(). The descriptor is closed only after the join, so its number
  // cannot be reused while the acceptor still holds it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock because serve() takes mutex_ before it ends; joining
    // under it would deadlock.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void H2Refuser::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Held over both additions, so the new thread cannot remove its descriptor before it has been
    // listed.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void H2Refuser::serve(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (SSL* ssl = SSL_new(ctx_); ssl != nullptr) {
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      const unsigned char* alpn = nullptr;
      unsigned int alpn_length = 0;
      SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
      if (alpn_length == 2 && std::memcmp(alpn, "h2", 2) == 0) {
        serve_h2(ssl);
      } else {
        serve_http1(ssl);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }
  ERR_clear_error();
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlisting and closing under one lock keeps stop() from shutting down a number that already
  // belongs to another descriptor.
  std::erase(open_fds_, fd);
  ::close(fd);
}

// Reads frames until the client goes; every stream it opens is recorded once its request is
// complete, then refused.
void H2Refuser::serve_h2(SSL* ssl) {
  std::string preface(kPreface.size(), '\0');
  if (!read_exactly(ssl, preface.data(), preface.size()) || preface != kPreface) return;
  if (!write_all(ssl, frame(kSettings, 0, 0, ""))) return;
  std::map<std::uint32_t, std::string> bodies;  // open streams and their request bodies so far
  // Erasing the entry makes another call for the same stream do nothing, so END_STREAM arriving
  // twice counts once. The request is recorded before the refusal goes out, so a client's retry
  // finds it already counted.
  const auto finish = [&](std::uint32_t stream) {
    const auto it = bodies.find(stream);
    if (it == bodies.end()) return true;
    const std::string body = std::move(it->second);
    bodies.erase(it);
    host_.tests.record("H2 stream", "", Json::object(), body);
    // With exceptions off, a body that is not JSON gives a discarded value, which fails
    // is_object().
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("request_id") && parsed["request_id"].is_string())
      host_.tests.count_chat_request(parsed["request_id"].get<std::string>());
    return write_all(ssl, frame(kRstStream, 0, stream, u32(kRefusedStream)));
  };
  while (!stopping_) {
    char head[9];
    if (!read_exactly(ssl, head, sizeof head)) break;
    const auto* h = reinterpret_cast<const unsigned char*>(head);
    const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
    const std::uint8_t type = h[3], flags = h[4];
    // The mask clears the reserved top bit of the stream number.
    const std::uint32_t stream =
        ((std::uint32_t{h[5]} << 24) | (std::uint32_t{h[6]} << 16) | (std::uint32_t{h[7]} << 8) | h[8]) & 0x7fffffff;
    if (length > kMaxFrame) break;
    std::string payload(length, '\0');
    if (!read_exactly(ssl, payload.data(), length)) break;
    bool ok = true;
    // Acknowledgements are not answered, or both sides could acknowledge each other without end.
    if (type == kSettings && (flags & kAck) == 0) {
      ok = write_all(ssl, frame(kSettings, kAck, 0, ""));
    } else if (type == kPing && (flags & kAck) == 0) {
      ok = write_all(ssl, frame(kPing, kAck, 0, payload));
    } else if (type == kHeaders) {
      // The header block is not decoded. try_emplace keeps a body already begun, so trailers with
      // END_STREAM finish the request with its data intact.
      bodies.try_emplace(stream);
      if (flags & kEndStream) ok = finish(stream);
    } else if (type == kData) {
      std::string_view data = payload;
      // The first byte gives the padding at the end: a 10-byte payload starting with 4 holds 5
      // data bytes. min() keeps an oversized pad from cutting more than is there.
      if ((flags & kPadded) && !data.empty()) {
        const std::size_t pad = static_cast<unsigned char>(data.front());
        data.remove_prefix(1);
        data.remove_suffix(std::min(pad, data.size()));
      }
      if (auto it = bodies.find(stream); it != bodies.end()) it->second.append(data);
      // The connection's and the stream's windows, given back so a large body can go on.
      if (!data.empty()) {
        // Uses the frame's whole length, because flow control counts padding too.
        ok = write_all(ssl, frame(0x8, 0, 0, u32(static_cast<std::uint32_t>(length))) +
                                frame(0x8, 0, stream, u32(static_cast<std::uint32_t>(length))));
      }
      if (ok && (flags & kEndStream)) ok = finish(stream);
    } else if (type == kGoAway) {
      break;
    }
    if (!ok) break;
  }
  // Streams whose body never ended still count as requests that arrived.
  while (!bodies.empty()) finish(bodies.begin()->first);
}

// HTTP/1.1: the connection is carried to the main listener, which answers and counts as usual.
// How the main listener ends the connection (close_notify, a bare close, a reset) is passed on.
void H2Refuser::serve_http1(SSL* client) {
  // This descriptor is not in open_fds_; stop() wakes the relay through the client's descriptor
  // instead.
  const int backend_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (backend_fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(main_port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SSL* backend = nullptr;
  if (::connect(backend_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      (backend = SSL_new(client_ctx_)) != nullptr) {
    const int one = 1;
    ::setsockopt(backend_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_set_fd(backend, backend_fd);
    SSL_set_tlsext_host_name(backend, "localhost");
    if (SSL_connect(backend) == 1) pipe_both_ways(client, backend);
  }
  if (backend != nullptr) SSL_free(backend);
  ::close(backend_fd);
}

void H2Refuser::pipe_both_ways(SSL* client, SSL* backend) {
  SSL* ends[2] = {client, backend};
  // 16384 bytes is the most plaintext a TLS record carries.
  char buffer[16384];
  while (!stopping_) {
    pollfd p[2] = {{SSL_get_fd(client), POLLIN, 0}, {SSL_get_fd(backend), POLLIN, 0}};
    // When either side has decrypted bytes waiting, poll() is skipped and revents stays 0, so the
    // loop below reads just that side.
    if (SSL_pending(client) == 0 && SSL_pending(backend) == 0 && ::poll(p, 2, kIdleMs) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (SSL_pending(ends[i]) == 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int got = SSL_read(ends[i], buffer, sizeof buffer);
      if (got > 0) {
        if (SSL_write(ends[1 - i], buffer, got) != got) return;
        continue;
      }
      // One side ended: the other ends the same way.
      const int reason = SSL_get_error(ends[i], got);
      if (reason == SSL_ERROR_WANT_READ) continue;
      if (reason == SSL_ERROR_ZERO_RETURN) {
        SSL_shutdown(ends[1 - i]);
      } else if (errno == ECONNRESET) {
        // A linger time of 0 turns the later close() into a TCP reset.
        const linger abort_on_close{1, 0};
        ::setsockopt(SSL_get_fd(ends[1 - i]), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
      }
      ::shutdown(SSL_get_fd(ends[1 - i]), SHUT_WR);
      return;
    }
  }
}

}  // namespace service_host
