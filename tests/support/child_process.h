// A reference peer run as a child process of the test: it never outlives the test, and its first
// line of output (where it listens) is read before the test goes on.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::testing {

// Starts `args` (the program first) and returns its pid; `first_line` gets its first line of
// standard output. Throws when it cannot be started.
pid_t start_child(const std::vector<std::string>& args, std::string& first_line);
// The same, reading the first `count` lines into `lines`.
pid_t start_child(const std::vector<std::string>& args, std::vector<std::string>& lines, std::size_t count);

// Asks the child to end (SIGTERM) and waits for it.
void stop_child(pid_t pid);

}  // namespace orv::testing
