// What the reference peers (orvessa-work-host, orvessa-service-host) share: identifiers, time
// stamps, and serving until a signal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace peer_common {

// Fills `p` with `n` bytes from the system's random source.
void random_fill(unsigned char* p, std::size_t n);

// A random version-4 UUID in lower case.
std::string new_uuid();

// UTC time as 2024-05-01T12:00:00.000Z, with `fraction_digits` (3 or 6) digits of the second.
std::string now_iso(int fraction_digits);

// Runs `listen` (the server's accept loop) until SIGTERM or SIGINT, or until it returns by
// itself; then `stop` runs on a thread of its own. A signal only writes to a pipe, and that thread
// does the stopping, so that answers waiting inside the peer are woken at once.
int serve_until_signal(const std::function<void()>& listen, const std::function<void()>& stop);

}  // namespace peer_common
