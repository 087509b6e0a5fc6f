/*
 * Derives host names from origins, creates the random keys, and provides waits that stop() can cut
 * short.
 */
#include "host.h"

namespace service_host {

std::string host_of(const std::string& origin) {
  const auto start = origin.find("://");
  const std::string rest = start == std::string::npos ? origin : origin.substr(start + 3);
  return lower_ascii(rest.substr(0, rest.find_first_of(":/")));
}

Host::Host(const std::filesystem::path& state_dir)
    : publishable_key("sb_publishable_" + random_text(32)),
      control_token(random_text(43)),
      accounts(state_dir / "codes.json") {
  write_file_atomically(state_dir / "control.token", control_token + "\n", /*secret=*/true);
}

bool Host::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked first, so a pause begun after stop() returns false at once.
  stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  return !stopping_;
}

void Host::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  stopped_.notify_all();
}

}  // namespace service_host
