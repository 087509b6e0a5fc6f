/*
 * Halts the process at one named point, chosen through the environment.
 */
#include "controller/test_pause.h"

#ifdef ORVESSA_TEST_HOOKS
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace orv::controller {

void test_pause([[maybe_unused]] std::string_view point) {
#ifdef ORVESSA_TEST_HOOKS
  const char* wanted = std::getenv("ORVESSA_TEST_PAUSE");
  if (wanted == nullptr || point != wanted) return;
  // The precision bounds the print, as a string_view need not end in a null.
  std::fprintf(stderr, "paused: %.*s\n", static_cast<int>(point.size()), point.data());
  std::fflush(stderr);
  while (true) ::pause();
#endif
}

}  // namespace orv::controller
