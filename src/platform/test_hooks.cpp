/*
 * Reads two environment variables, but only when ORVESSA_TEST_HOOKS is defined; otherwise one
 * function is empty and the other returns false. The pause is also left out on Windows.
 */
#include "platform/test_hooks.h"

#ifdef ORVESSA_TEST_HOOKS
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#endif

namespace orv::platform {

void test_pause([[maybe_unused]] std::string_view point) {
#if defined(ORVESSA_TEST_HOOKS) && !defined(_WIN32)
  const char* wanted = std::getenv("ORVESSA_TEST_PAUSE");
  if (wanted == nullptr || point != wanted) return;
  std::fprintf(stderr, "paused: %.*s\n", static_cast<int>(point.size()), point.data());
  std::fflush(stderr);
  while (true) ::pause();
#endif
}

bool test_write_refused() {
#ifdef ORVESSA_TEST_HOOKS
  const char* allowed = std::getenv("ORVESSA_TEST_FAIL_WRITES");
  if (allowed == nullptr || *allowed == '\0') return false;
  static std::atomic<long> writes{0};
  // Calls count only while the variable is set and non-empty: with "2", calls one and two return
  // false, the third true.
  return ++writes > std::strtol(allowed, nullptr, 10);
#else
  return false;
#endif
}

}  // namespace orv::platform
