#include "api/endpoint.h"

#include "base/uuid.h"

namespace orv::api {
namespace {

// The host of an origin constant.
std::string host_of(std::string_view origin) {
  const auto url = Url::parse(origin);
  return url ? url->hostname() : std::string();
}

bool allowed_auth(std::string_view path, const std::optional<std::string>& query) {
  if (path == "/auth/v1/otp" || path == "/auth/v1/user" || path == "/auth/v1/verify" || path == "/auth/v1/signup")
    return !query;
  if (path == "/auth/v1/token") return query == "grant_type=refresh_token" || query == "grant_type=password";
  if (path == "/auth/v1/logout") return query == "scope=local";
  return false;
}

bool allowed_service(std::string_view path, const std::optional<std::string>& query) {
  if (path == "/api/orvessa/chat" || path == "/api/mobile/config") return !query;
  if (path == "/api/orvessa/sessions") {
    if (!query) return true;
    constexpr std::string_view kPrefix = "session_id=";
    return query->starts_with(kPrefix) && is_conversation_reference(std::string_view(*query).substr(kPrefix.size()));
  }
  return false;
}

}  // namespace

bool is_service_origin_form(std::string_view text) {
  const auto url = Url::parse(text);
  if (!url || url->scheme() != "https" || url->port() || !url->username().empty() || !url->password().empty())
    return false;
  const auto& host = url->host_record();
  if (!host || host->kind != UrlHost::Kind::Domain) return false;
  // Exactly the serialized origin: no path, no trailing slash, nothing after the host.
  return text == "https://" + url->hostname();
}

std::expected<Url, ServiceError> check_endpoint(const ServiceOrigins& origins, std::string_view url_text) {
  const auto untrusted = std::unexpected(ServiceError::text(ApiFailure::UntrustedEndpoint));
  // 1. It parses at all.
  const auto url = Url::parse(url_text);
  if (!url) return untrusted;
  // 2. The scheme is https.  3. No explicit port remains.  4. No user name or password.
  // 5. No fragment.
  if (url->scheme() != "https" || url->port() || !url->username().empty() || !url->password().empty() ||
      url->fragment())
    return untrusted;
  // 6. Host, path and query form one of the allowed rows.
  if (url->has_opaque_path()) return untrusted;
  const std::string host = url->hostname();
  const std::string path = url->pathname();
  if (host == host_of(origins.auth) && allowed_auth(path, url->query())) return *url;
  if (host == host_of(origins.service) && allowed_service(path, url->query())) return *url;
  return untrusted;
}

}  // namespace orv::api
