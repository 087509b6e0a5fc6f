// Everything the routes share: the two components' names, the keys, the state and the stop signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "accounts.h"
#include "conversations.h"
#include "test_state.h"

namespace service_host {

// The host name of an https:// origin, in lower case.
std::string host_of(const std::string& origin);

class Host {
 public:
  // Writes control.token and codes.json into `state_dir`.
  explicit Host(const std::filesystem::path& state_dir);

  const std::string service_origin = SERVICE_HOST_SERVICE_ORIGIN;
  const std::string auth_base_url = SERVICE_HOST_AUTH_BASE_URL;
  const std::string service_host = host_of(service_origin);
  const std::string auth_host = host_of(auth_base_url);
  const std::string publishable_key;
  const std::string control_token;

  Accounts accounts;
  Conversations conversations;
  TestState tests;

  // Waits `ms`, or less when the host stops meanwhile; false when it stopped.
  bool pause(int ms);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace service_host
