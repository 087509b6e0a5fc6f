/*
 * Forks and execs a program with its standard output on a pipe, then blocks until enough lines
 * have arrived or the pipe ends. The returned pid goes to stop_child, which signals and reaps the
 * process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace orv::testing {

pid_t start_child(const std::vector<std::string>& args, std::string& first_line) {
  std::vector<std::string> lines;
  const pid_t pid = start_child(args, lines, 1);
  first_line = lines.empty() ? std::string() : lines.front();
  return pid;
}

pid_t start_child(const std::vector<std::string>& args, std::vector<std::string>& lines, std::size_t count) {
  int out[2];
  // Exec closes both pipe ends in the child, but the dup2 copy on standard output survives.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  // Reads single bytes: "ab\ncd" with count 1 yields "ab"; an unfinished line is dropped at end of
  // file.
  while (lines.size() < count && ::read(out[0], &c, 1) == 1) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    lines.push_back(std::move(line));
    line.clear();
  }
  ::close(out[0]);
  return pid;
}

void stop_child(pid_t pid) {
  // For zero or negative pids, kill would signal whole process groups.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace orv::testing
