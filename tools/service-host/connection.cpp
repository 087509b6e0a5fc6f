#include "connection.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace service_host {
namespace {

// The server library still owns the descriptor and will use and close it later. Putting
// /dev/null in its place closes our socket at once (the last reference goes) while the library
// goes on harmlessly: writes vanish, the next read sees end of file, its own close closes the
// stand-in.
void replace_with_null(int fd) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  ::dup2(null_fd, fd);
  ::close(null_fd);
}

// Bytes written but not yet acknowledged by the client.
int unacknowledged(int fd) {
  int pending = 0;
  if (::ioctl(fd, SIOCOUTQ, &pending) != 0) return 0;
  return pending;
}

}  // namespace

int served_before(const httplib::Request& req) {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  // The count lives on the TLS object itself, so it is exactly one connection's.
  SSL* ssl = const_cast<SSL*>(req.ssl);
  if (ssl == nullptr) return 0;
  const auto before = reinterpret_cast<std::uintptr_t>(SSL_get_ex_data(ssl, index));
  SSL_set_ex_data(ssl, index, reinterpret_cast<void*>(before + 1));
  return static_cast<int>(before);
}

int socket_of(const httplib::Request& req) { return req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1; }

void reset_connection(int fd) {
  if (fd < 0) return;
  // A close with linger 0 discards unsent data: wait (briefly) until the client has it all.
  for (int i = 0; i < 200 && unacknowledged(fd) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const linger abort_on_close{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  replace_with_null(fd);
}

bool write_raw_and_close(const httplib::Request& req, std::string_view bytes) {
  SSL* ssl = const_cast<SSL*>(req.ssl);
  if (ssl == nullptr) return false;
  bool written = true;
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)));
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (written) SSL_shutdown(ssl);
  drop_connection(SSL_get_fd(ssl));
  return written;
}

void drop_connection(int fd) {
  if (fd < 0) return;
  replace_with_null(fd);
}

}  // namespace service_host
