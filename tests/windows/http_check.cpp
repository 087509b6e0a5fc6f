// Runs HTTP exchanges through the program's client and prints how each went, one JSON line each:
// the Windows build runs it under Wine against peers running natively (tests/windows/transport.py).
//   orvessa-http-check CASES_FILE
// CASES_FILE holds a JSON array; each case: {"scheme": "http"|"https", "method", "url",
// "headers": {..}, "body", "ca_file", "connect_to": [..], "deadline_ms", "max_body"}, or
// {"library": true} for what the linked libcurl can speak.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <curl/curl.h>

#include "base/json.h"
#include "platform/http.h"

namespace {

using orv::json::Json;
using namespace orv::platform;

const char* failure_name(HttpFailure f) {
  switch (f) {
    case HttpFailure::InvalidUrl: return "InvalidUrl";
    case HttpFailure::ResolveFailed: return "ResolveFailed";
    case HttpFailure::ConnectFailed: return "ConnectFailed";
    case HttpFailure::ConnectTimedOut: return "ConnectTimedOut";
    case HttpFailure::TlsFailed: return "TlsFailed";
    case HttpFailure::MalformedResponse: return "MalformedResponse";
    case HttpFailure::SendFailed: return "SendFailed";
    case HttpFailure::ReadFailed: return "ReadFailed";
    case HttpFailure::DeadlinePassed: return "DeadlinePassed";
    case HttpFailure::IdleTimedOut: return "IdleTimedOut";
    case HttpFailure::Stopped: return "Stopped";
  }
  return "?";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Json run(const Json& c) {
  if (c.value("library", false)) {
    // What the libcurl linked in can speak: HTTP/2 must not be among it.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return {{"ok", true},
            {"version", info->version},
            {"http2", (info->features & CURL_VERSION_HTTP2) != 0},
            {"ssl", info->ssl_version ? info->ssl_version : ""}};
  }
  HttpClientSettings settings;
  settings.scheme =
      c.value("scheme", "http") == "https" ? HttpClientSettings::Scheme::Https : HttpClientSettings::Scheme::Http;
  settings.deadline = std::chrono::milliseconds(c.value("deadline_ms", 20000));
  settings.idle_timeout = std::chrono::milliseconds(c.value("deadline_ms", 20000));
  if (c.contains("ca_file")) settings.ca_bundle_pem = read_file(c["ca_file"].get<std::string>());
  if (c.contains("connect_to")) settings.connect_to = c["connect_to"].get<std::vector<std::string>>();
  HttpClient client(settings);
  HttpRequest request;
  request.method = c.value("method", "GET");
  request.url = c.at("url").get<std::string>();
  if (c.contains("headers"))
    for (const auto& [name, value] : c["headers"].items()) request.headers.push_back({name, value.get<std::string>()});
  if (c.contains("body")) request.body = c["body"].get<std::string>();
  const auto answer = client.request(request, c.value("max_body", 1u << 20));
  if (!answer) {
    Json out = {{"ok", false}, {"failure", failure_name(answer.error().failure)}};
    if (answer.error().head) out["status"] = answer.error().head->status;
    return out;
  }
  return {{"ok", true}, {"status", answer->head.status}, {"body", answer->body}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvessa-http-check CASES_FILE\n");
    return 2;
  }
  const auto cases = orv::json::parse(read_file(argv[1]));
  if (!cases || !cases->is_array()) {
    std::fprintf(stderr, "orvessa-http-check: the cases are not a JSON array\n");
    return 2;
  }
  for (const auto& c : *cases) std::cout << orv::json::dump(run(c)) << std::endl;
  return 0;
}
