#include "api/service_client.h"

#include "base/text.h"

namespace orv::api {
namespace {

constexpr std::string_view kTraceHeader = "X-Nerith-Trace-Id";

platform::HttpClientSettings http_settings(const ServiceClientSettings& s) {
  platform::HttpClientSettings h;
  h.scheme = platform::HttpClientSettings::Scheme::Https;
  h.connect_timeout = kConnectTimeout;
  h.deadline = kRequestDeadline;
  h.ca_bundle_pem = s.roots_pem;
  h.user_agent = s.user_agent;
  h.connect_to = s.connect_to;
  return h;
}

bool is_json_type(const platform::HttpHead& head) {
  return text::ascii_lower(head.headers.get("Content-Type").value_or("")).starts_with("application/json");
}

// A failed exchange without any answer: no connection, handshake or well-formed head is
// unreachable; an exchange that broke or passed its deadline on an open connection timed out.
ServiceError transport_error(const platform::HttpError& error) {
  return platform::is_no_answer(error.failure) ? ServiceError::unreachable() : ServiceError::timed_out();
}

}  // namespace

ServiceClient::ServiceClient(ServiceClientSettings settings)
    : settings_(std::move(settings)), http_(std::make_unique<platform::HttpClient>(http_settings(settings_))) {}

std::optional<std::string> ServiceClient::public_key() const {
  std::lock_guard<std::mutex> lock(key_mutex_);
  return public_key_;
}

void ServiceClient::set_public_key(std::string key) {
  std::lock_guard<std::mutex> lock(key_mutex_);
  public_key_ = std::move(key);
}

std::expected<Json, ServiceError> service_request(const ServiceClient& client, std::string_view url_text,
                                                  std::string_view method, const std::optional<Json>& body,
                                                  const std::optional<std::string>& bearer, bool auth_host) {
  // 1. The allow-list, before anything is contacted.
  auto url = check_endpoint(client.origins(), url_text);
  if (!url) return std::unexpected(url.error());

  // 2.-6. The request and its headers.
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = url->href();
  request.deadline = kRequestDeadline;
  request.headers.push_back({"Accept", "application/json"});
  if (auth_host) {
    if (auto key = client.public_key()) request.headers.push_back({"apikey", std::move(*key)});
  }
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
  if (url_text.starts_with(client.origins().service + "/"))
    request.headers.push_back({"Origin", client.origins().service});
  // A value that would carry a line break or another control character into the request is
  // never sent.
  for (const auto& h : request.headers)
    if (!is_header_safe(h.value)) return std::unexpected(ServiceError::text(ApiFailure::RequestNotPrepared));

  // 7. The body.
  if (body) {
    std::string text;
    try {
      text = json::dump_strict(*body);
    } catch (...) {
      return std::unexpected(ServiceError::text(ApiFailure::RequestNotPrepared));
    }
    if (text.size() > kMaxRequestBody) return std::unexpected(ServiceError::text(ApiFailure::RequestTooLarge));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(text);
  }

  // What is read is decided by the head: a JSON success body up to 4 MiB, a JSON error body of the
  // service up to 16 KiB, and nothing else at all.
  std::optional<std::size_t> cap;
  std::string body_text;
  bool over_limit = false;
  platform::HttpHead head;
  const auto on_head = [&](const platform::HttpHead& h) {
    head = h;
    const int status = h.status;
    if (status >= 300 && status <= 399) return false;
    if (status >= 400) {
      if (auth_host || !is_json_type(h)) return false;
      cap = kMaxErrorBody;
      return true;
    }
    if (status == 204 || !is_json_type(h)) return false;
    cap = kMaxSuccessBody;
    return true;
  };
  const auto on_chunk = [&](std::string_view chunk) {
    if (!cap) return false;  // a body nobody decided to read
    const std::size_t room = *cap + 1 - std::min(*cap + 1, body_text.size());
    body_text.append(chunk.substr(0, room));
    if (body_text.size() > *cap) {
      over_limit = true;  // one byte past the cap is proof enough
      return false;
    }
    return true;
  };
  const auto result = client.http().stream(request, nullptr, on_head, on_chunk);
  const bool stopped = !result && result.error().failure == platform::HttpFailure::Stopped;
  if (!result && !stopped) {
    if (!result.error().head) return std::unexpected(transport_error(result.error()));
    // The head arrived and its body broke off: a success body that could not be read, or an error
    // body that counts as none.
    if (head.status < 300) return std::unexpected(ServiceError::unreachable());
  }
  const bool body_whole = result.has_value() && !over_limit;

  const int status = head.status;
  if (status >= 300 && status <= 399)
    return std::unexpected(ServiceError::status(std::string(failure_text(ApiFailure::Redirect)), status));
  if (status >= 400) {
    std::optional<std::string> error_body;
    if (cap && body_whole && text::is_valid_utf8(body_text)) error_body = std::move(body_text);
    const auto trace = head.headers.get(kTraceHeader);
    return std::unexpected(
        status_error(status, auth_host, error_body, trace ? std::optional<std::string>(*trace) : std::nullopt));
  }
  if (status == 204) return Json::object();
  if (!is_json_type(head)) return std::unexpected(ServiceError::text(ApiFailure::UnexpectedResponse));
  if (over_limit) return std::unexpected(ServiceError::text(ApiFailure::ResponseTooLarge));
  if (!text::is_valid_utf8(body_text)) return std::unexpected(ServiceError::text(ApiFailure::UnexpectedResponse));
  if (body_text.empty()) return Json::object();
  auto value = json::parse(body_text);
  if (!value) return std::unexpected(ServiceError::text(ApiFailure::ResponseNotVerified));
  return std::move(*value);
}

std::expected<Json, ServiceError> auth_request(const ServiceClient& client, std::string_view path, const Json& body,
                                               const std::optional<std::string>& bearer) {
  if (!client.public_key()) return std::unexpected(ServiceError::text(ApiFailure::SignInUnavailable));
  return service_request(client, client.origins().auth + "/auth/v1" + std::string(path), "POST", body, bearer, true);
}

std::expected<Json, ServiceError> service_get(const ServiceClient& client, std::string_view path,
                                              const std::string& access_token) {
  return service_request(client, client.origins().service + std::string(path), "GET", std::nullopt, access_token,
                         false);
}

}  // namespace orv::api
