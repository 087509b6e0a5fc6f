// Fault tests stop the program at named moments and make its writes fail. Only builds with the
// test hooks have these; in every other build they do nothing.
#pragma once

#include <string_view>

namespace orv::platform {

// When ORVESSA_TEST_PAUSE names this point, writes "paused: <point>" to standard error and waits
// until the process is killed.
void test_pause(std::string_view point);

// When ORVESSA_TEST_FAIL_WRITES is a number K, every file replacement after the first K of this
// process fails, as on a full disk: true for those.
bool test_write_refused();

}  // namespace orv::platform
