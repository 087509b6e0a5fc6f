// Starts the reference Work host on a free loopback port for one test, and stops it after.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/temp_dir.h"

namespace orv::testing {

class WorkHostProcess {
 public:
  struct Options {
    int token_delay_ms = 5;
    int step_delay_ms = 20;
    int heartbeat_ms = 5000;
  };
  WorkHostProcess() : WorkHostProcess(Options{}) {}
  explicit WorkHostProcess(Options options);
  ~WorkHostProcess();
  WorkHostProcess(const WorkHostProcess&) = delete;
  WorkHostProcess& operator=(const WorkHostProcess&) = delete;

  const std::string& origin() const { return origin_; }
  std::filesystem::path state_dir() const { return dir_.path() / "state"; }
  std::filesystem::path workspace() const { return dir_.path() / "workspace"; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::string token() const;

  // Sends a test control to the host (POST /__control).
  void control(const json::Json& body) const;
  // A request straight to the host with the token, for setting up state.
  json::Json call(const std::string& method, const std::string& path, const json::Json& body = nullptr) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string origin_;
};

}  // namespace orv::testing
