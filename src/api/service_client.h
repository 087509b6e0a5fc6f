// The one HTTPS client of the direct side: how requests to the service and the authentication
// host are dressed, bounded and classified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/endpoint.h"
#include "api/response_rules.h"
#include "api/service_error.h"
#include "base/json.h"
#include "platform/http.h"

namespace orv::api {

using json::Json;

inline constexpr std::size_t kMaxRequestBody = 131072;
inline constexpr std::size_t kMaxSuccessBody = 4194304;
inline constexpr std::size_t kMaxErrorBody = 16384;
inline constexpr auto kConnectTimeout = std::chrono::seconds(15);
inline constexpr auto kRequestDeadline = std::chrono::seconds(30);

struct ServiceClientSettings {
  ServiceOrigins origins;
  std::string user_agent;  // "Orvessa-Desktop/<version>"
  std::string roots_pem;   // the trusted root authorities, nothing else
  // Test builds only: "host:port:address:port" remaps that keep TLS checking the original name.
  std::vector<std::string> connect_to;
};

class ServiceClient {
 public:
  explicit ServiceClient(ServiceClientSettings settings);

  const ServiceOrigins& origins() const { return settings_.origins; }
  const platform::HttpClient& http() const { return *http_; }

  // The public authentication key; read and replaced from any thread.
  std::optional<std::string> public_key() const;
  void set_public_key(std::string key);

 private:
  ServiceClientSettings settings_;
  std::unique_ptr<platform::HttpClient> http_;
  mutable std::mutex key_mutex_;
  std::optional<std::string> public_key_;
};

// One JSON request: the allow-list first, then the headers and bounds, then the classification
// of the answer. Never follows a redirect and never retries.
std::expected<Json, ServiceError> service_request(const ServiceClient& client, std::string_view url,
                                                  std::string_view method, const std::optional<Json>& body,
                                                  const std::optional<std::string>& bearer, bool auth_host);

// POST to the authentication base URL + "/auth/v1" + path; nothing is sent without a public key.
std::expected<Json, ServiceError> auth_request(const ServiceClient& client, std::string_view path, const Json& body,
                                               const std::optional<std::string>& bearer = std::nullopt);

// GET of the service origin + path (with its query) with the access token as bearer.
std::expected<Json, ServiceError> service_get(const ServiceClient& client, std::string_view path,
                                              const std::string& access_token);

}  // namespace orv::api
