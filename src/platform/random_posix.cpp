#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace orv::platform {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a random source nothing secret can be made; stopping beats weak keys.
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace orv::platform
