/*
 * Supplies random bytes, identifiers, time stamps and a serving loop that a signal can end. In
 * that loop the signal handler writes a byte to a pipe, and a waiting thread reads it and calls
 * stop. The pipe is global to the process, so only one such loop can run at a time.
 */
#include "peer_common.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

namespace peer_common {
namespace {

int g_signal_pipe[2] = {-1, -1};

// A handler may call write, but not take locks or do the stopping itself.
void on_signal(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

void random_fill(unsigned char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // getrandom can return fewer bytes than asked, or be interrupted, so the loop asks for the
    // rest.
    const ssize_t r = getrandom(p + done, n - done, 0);
    if (r > 0) done += static_cast<std::size_t>(r);
  }
}

std::string new_uuid() {
  unsigned char b[16];
  random_fill(b, sizeof b);
  // Sets the version and variant bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in the next
  // line.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 15]);
  }
  return s;
}

std::string now_iso(int fraction_digits) {
  const auto now = std::chrono::system_clock::now();
  const auto t = std::chrono::system_clock::to_time_t(now);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  const bool micro = fraction_digits == 6;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  // The fraction is padded with zeros: 45678 microseconds print as .045678 with six digits and
  // .045 with three.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%0*dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, micro ? 6 : 3, static_cast<int>(micro ? us : us / 1000));
  return buf;
}

int serve_until_signal(const std::function<void()>& listen, const std::function<void()>& stop) {
  if (::pipe(g_signal_pipe) != 0) return 1;
  std::thread stopper([&] {
    char c;
    while (::read(g_signal_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    stop();
  });
  // The handlers go in only once the pipe they write to exists.
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  listen();
  on_signal(0);  // also when listening ended for another reason
  stopper.join();
  return 0;
}

}  // namespace peer_common
