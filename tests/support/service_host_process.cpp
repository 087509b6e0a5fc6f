/*
 * Runs the service host as a child process on loopback ports the system picks, and talks to it
 * over HTTPS. The constructor starts the child and takes its addresses from the lines it prints.
 * Later calls build on those addresses and on two files in the state directory, ca.pem and
 * control.token, which are read afresh at each use. Requests go through control or get, and count,
 * code and account each pick one value out of such an answer. The destructor stops the child
 * before the temporary directory member is removed.
 */
#include "support/service_host_process.h"

#include <fstream>
#include <stdexcept>

#include "platform/http.h"
#include "support/child_process.h"

namespace orv::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Trailing line ends are stripped because the token becomes a header value, where CR and LF may
// not stand. A missing file gives an empty token, not an error.
std::string control_token(const std::filesystem::path& dir) {
  std::string token = read_file(dir / "control.token");
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return token;
}

std::string host_of(const std::string& origin) { return origin.substr(origin.find("://") + 3); }

}  // namespace

ServiceHostProcess::ServiceHostProcess() {
  const std::vector<std::string> args = {ORVESSA_SERVICE_HOST_BINARY,
                                         "--state-dir",
                                         dir_.path().string(),
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--h2-listen",
                                         "127.0.0.1:0"};
  std::vector<std::string> lines;
  pid_ = start_child(args, lines, 3);
  // The first line must be the HTTPS origin; the third ends in the port of the second listener.
  if (lines.size() != 3 || lines[0].rfind("https://127.0.0.1:", 0) != 0)
    throw std::runtime_error("service host did not start");
  origin_ = lines[0];
  h2_port_ = std::stoi(lines[2].substr(lines[2].rfind(':') + 1));
}

ServiceHostProcess::~ServiceHostProcess() { stop_child(pid_); }

int ServiceHostProcess::port() const { return std::stoi(origin_.substr(origin_.rfind(':') + 1)); }

std::string ServiceHostProcess::ca_pem() const { return read_file(dir_.path() / "ca.pem"); }

std::string ServiceHostProcess::connect_to(bool refusing_http2) const {
  // This is curl's connect-to form: a connection meant for port 443 of the host goes to the
  // loopback port, while the URL keeps the host's own name.
  const std::string target = ":443:127.0.0.1:" + std::to_string(refusing_http2 ? h2_port_ : port());
  return host_of(ORVESSA_TEST_SERVICE_ORIGIN) + target + "," + host_of(ORVESSA_TEST_AUTH_BASE_URL) + target;
}

api::ServiceClientSettings ServiceHostProcess::client_settings(bool refusing_http2) const {
  api::ServiceClientSettings s;
  s.origins = {ORVESSA_TEST_SERVICE_ORIGIN, ORVESSA_TEST_AUTH_BASE_URL};
  s.user_agent = "Orvessa-Desktop/test";
  s.roots_pem = ca_pem();
  const std::string target = ":443:127.0.0.1:" + std::to_string(refusing_http2 ? h2_port_ : port());
  s.connect_to = {host_of(ORVESSA_TEST_SERVICE_ORIGIN) + target, host_of(ORVESSA_TEST_AUTH_BASE_URL) + target};
  return s;
}

json::Json ServiceHostProcess::control(const json::Json& body) const {
  platform::HttpClientSettings s;
  s.scheme = platform::HttpClientSettings::Scheme::Https;
  s.ca_bundle_pem = ca_pem();
  platform::HttpClient client(s);
  platform::HttpRequest r;
  r.method = "POST";
  r.url = "https://localhost:" + std::to_string(port()) + "/__control";
  r.headers = {{"X-Control-Token", control_token(dir_.path())}, {"Content-Type", "application/json"}};
  r.body = body.dump();
  // The second argument limits the answer's body: 1 MiB here, 64 MiB in get.
  const auto res = client.request(r, 1 << 20);
  if (!res || res->head.status != 200) throw std::runtime_error("service host control failed: " + body.dump());
  auto value = json::parse(res->body);
  // A 200 answer that does not parse becomes a null value, not an exception.
  return value ? *value : json::Json();
}

json::Json ServiceHostProcess::get(const std::string& path) const {
  platform::HttpClientSettings s;
  s.scheme = platform::HttpClientSettings::Scheme::Https;
  s.ca_bundle_pem = ca_pem();
  platform::HttpClient client(s);
  platform::HttpRequest r;
  r.url = "https://localhost:" + std::to_string(port()) + path;
  r.headers = {{"X-Control-Token", control_token(dir_.path())}};
  const auto res = client.request(r, 64 << 20);
  if (!res || res->head.status != 200) throw std::runtime_error("service host get failed: " + path);
  auto value = json::parse(res->body);
  return value ? *value : json::Json();
}

int ServiceHostProcess::count(const std::string& route) const {
  const json::Json counts = get("/__counts");
  // A route that is absent from the table counts as 0.
  return counts["routes"].value(route, 0);
}

std::string ServiceHostProcess::code(const std::string& email) const {
  return get("/__codes?email=" + email)["code"].get<std::string>();
}

std::string ServiceHostProcess::account(const std::string& email, const std::string& password, bool confirmed) const {
  return control({{"account", {{"email", email}, {"password", password}, {"confirmed", confirmed}}}})["account"]["id"];
}

}  // namespace orv::testing
