// Starts the reference hosted service and authentication host on a free loopback port for one
// test, and gives tests a client that reaches it under the program's own host names.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "api/service_client.h"
#include "base/json.h"
#include "support/work_host_process.h"

namespace orv::testing {

class ServiceHostProcess {
 public:
  ServiceHostProcess();
  ~ServiceHostProcess();
  ServiceHostProcess(const ServiceHostProcess&) = delete;
  ServiceHostProcess& operator=(const ServiceHostProcess&) = delete;

  const std::string& origin() const { return origin_; }  // https://127.0.0.1:PORT
  int port() const;
  std::string ca_pem() const;
  const std::filesystem::path& state_dir() const { return dir_.path(); }

  // Settings of a client that trusts the host's authority and sends both names to it; with
  // `refusing_http2`, to the listener that prefers HTTP/2 and refuses every stream instead.
  api::ServiceClientSettings client_settings(bool refusing_http2 = false) const;
  // "host:443:127.0.0.1:port" for both names, comma-separated, as ORVESSA_TEST_CONNECT_TO takes it.
  std::string connect_to(bool refusing_http2 = false) const;

  // POST /__control; the answer.
  json::Json control(const json::Json& body) const;
  // GET of a control route (/__counts, /__codes?email=...).
  json::Json get(const std::string& path) const;
  // How many requests a route has seen ("POST /auth/v1/otp").
  int count(const std::string& route) const;
  // The latest code issued for an address.
  std::string code(const std::string& email) const;
  // A confirmed account; its user id.
  std::string account(const std::string& email, const std::string& password, bool confirmed = true) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string origin_;
  int h2_port_ = 0;
};

}  // namespace orv::testing
