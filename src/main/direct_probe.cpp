/*
 * Picks the chat page's address by asking each local candidate for its health page in turn, with
 * the web origin as the fallback. The requests run one after the other on the calling thread, so
 * silent candidates add up: two can take about 3 seconds.
 */
#include "main/direct_probe.h"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"
#include "main/origins.h"
#include "platform/environment.h"
#include "platform/http.h"

namespace orv::app {
namespace {

constexpr std::string_view kLoopbackCandidate = "http://127.0.0.1:19141/";
constexpr auto kProbeLimit = std::chrono::milliseconds(1500);

bool answers(const std::string& candidate) {
  // The path is joined without a separator, so the candidate must already end with a slash.
  const auto health = Url::parse(candidate + "api/direct/health");
  if (!health) return false;
  platform::HttpClientSettings settings;
  settings.connect_timeout = kProbeLimit;
  settings.deadline = kProbeLimit;
  const platform::HttpClient client(settings);  // a fresh client for every probe
  platform::HttpRequest request;
  request.url = health->href();
  const auto response = client.request(request, 64 * 1024, 0);
  return response && response->head.status == 200;
}

}  // namespace

EndpointChoice probe_direct_endpoint() {
  std::vector<std::string> candidates = {std::string(kLoopbackCandidate)};
  if (auto value = platform::environment_text("ORVESSA_DIRECT_URL")) {
    std::string url = std::move(*value);
    // For example, a value ending in ":8080" becomes ":8080/", and the probe then asks for
    // ":8080/api/direct/health".
    if (!url.ends_with("/")) url += "/";
    candidates.push_back(url);
  }
  for (const auto& c : candidates)
    if (answers(c)) return {c, true};
  return {fallback_web_origin(), false};
}

}  // namespace orv::app
