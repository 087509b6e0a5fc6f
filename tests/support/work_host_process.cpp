#include "support/work_host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "platform/http.h"

namespace orv::testing {

WorkHostProcess::WorkHostProcess(Options options) {
  std::filesystem::create_directories(workspace());
  std::ofstream(workspace() / "README.md") << "# Demo project\nTODO: write the parser\n";
  std::ofstream(workspace() / "main.c") << "int main(void) { return 0; } /* TODO */\n";

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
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
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') origin_.push_back(c);
  ::close(out[0]);
  if (origin_.rfind("http://127.0.0.1:", 0) != 0) throw std::runtime_error("work host did not start");
}

WorkHostProcess::~WorkHostProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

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
  if (!body.is_null()) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body.dump();
  }
  const auto res = client.request(r, 64 * 1024 * 1024);
  if (!res) throw std::runtime_error("work host call failed");
  auto value = json::parse(res->body);
  return value ? *value : json::Json();
}

void WorkHostProcess::control(const json::Json& body) const {
  const auto answer = call("POST", "/__control", body);
  if (!answer.is_object() || answer.value("ok", false) != true) throw std::runtime_error("control refused");
}

}  // namespace orv::testing
