// Crash tests stop the program at named moments of a send and kill it there. Only builds with the
// test hooks have these points; in every other build they do nothing.
#pragma once

#include <string_view>

namespace orv::controller {

// When ORVESSA_TEST_PAUSE names this point, writes "paused: <point>" to standard error and waits
// until the process is killed.
void test_pause(std::string_view point);

}  // namespace orv::controller
