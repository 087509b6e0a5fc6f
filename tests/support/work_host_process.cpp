/*
 * Starts the work host as a child process over a small prepared workspace and sends it requests
 * that carry its token. The constructor keeps the origin the child reports, call sends a request
 * to that origin, and control is a call whose answer must say ok. State and workspace lie side by
 * side in one temporary directory, which is removed after the destructor has stopped the child.
 */
#include "support/work_host_process.h"

#include <fstream>
#include <stdexcept>

#include "platform/http.h"
#include "support/child_process.h"

namespace orv::testing {

WorkHostProcess::WorkHostProcess(Options options) {
  std::filesystem::create_directories(workspace());
  std::ofstream(workspace() / "README.md") << "# Demo project\nTODO: write the parser\n";
  std::ofstream(workspace() / "main.c") << "int main(void) { return 0; } /* TODO */\n";

  const std::vector<std::string> args = {ORVESSA_WORK_HOST_BINARY,
                                         "--state-dir",
                                         state_dir().string(),
                                         "--workspace",
                                         workspace().string(),
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--token-delay-ms",
                                         std::to_string(options.token_delay_ms),
                                         "--step-delay-ms",
                                         std::to_string(options.step_delay_ms),
                                         "--heartbeat-ms",
                                         std::to_string(options.heartbeat_ms)};
  pid_ = start_child(args, origin_);
  // Port 0 leaves the choice to the system, so the real port is known only from this origin.
  if (origin_.rfind("http://127.0.0.1:", 0) != 0) throw std::runtime_error("work host did not start");
}

WorkHostProcess::~WorkHostProcess() { stop_child(pid_); }

// Reads the first line of the file at each call; a missing file gives an empty token.
std::string WorkHostProcess::token() const {
  std::ifstream in(state_dir() / "work.token");
  std::string token;
  std::getline(in, token);
  return token;
}

json::Json WorkHostProcess::call(const std::string& method, const std::string& path, const json::Json& body) const {
  platform::HttpClient client{platform::HttpClientSettings{}};
  platform::HttpRequest r;
  r.method = method;
  r.url = origin_ + path;
  r.headers.push_back({"Authorization", "Bearer " + token()});
  // A null body, the default, sends neither content nor a content type.
  if (!body.is_null()) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body.dump();
  }
  const auto res = client.request(r, 64 * 1024 * 1024);
  // Only a failed exchange throws. The status is not looked at, so an error answer's JSON is
  // returned like any other, and text that is not JSON is returned as null.
  if (!res) throw std::runtime_error("work host call failed");
  auto value = json::parse(res->body);
  return value ? *value : json::Json();
}

void WorkHostProcess::control(const json::Json& body) const {
  const auto answer = call("POST", "/__control", body);
  // The type is tested first because value throws on anything but an object.
  if (!answer.is_object() || answer.value("ok", false) != true) throw std::runtime_error("control refused");
}

}  // namespace orv::testing
