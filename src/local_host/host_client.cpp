/*
 * Sends one JSON request to the Work host and hands back the parsed answer with the host token
 * taken out. Each request reads the token file afresh, resolves the route against the configured
 * endpoint and then tests the answer in a fixed order: status, content type, complete body, size,
 * JSON. Redaction comes last and works on the parsed value, by member name as well as by token
 * text.
 */
#include "local_host/host_client.h"

#include <chrono>
#include <vector>

#include "base/text.h"
#include "base/url.h"
#include "local_host/work_config.h"

namespace orv::local_host {
namespace {

constexpr std::size_t kTokenLimit = 4096;
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr auto kRequestDeadline = std::chrono::seconds(20);

std::string replace_token(std::string_view s, std::string_view token) {
  std::string out;
  // An empty token would be found at every position without moving `pos` forward, so the loop
  // below would never end.
  if (token.empty()) return std::string(s);
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(token, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += "[redacted]";
    // Continues behind the hit, so the inserted text is not searched again: with token "abc",
    // "xabcy" becomes "x[redacted]y".
    pos = hit + token.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

std::expected<std::string, HostFailure> read_host_token(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = state_dir / "work.token";
  const int fd = open_for_reading(path);
  if (fd < 0) return std::unexpected(HostFailure::TokenUnavailable);
  // read_bounded also closes the descriptor, whatever the outcome.
  auto bytes = read_bounded(fd, kTokenLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(HostFailure::TokenInvalid);
  const std::string_view token = text::trim_white_space(*bytes);
  if (token.size() < 16) return std::unexpected(HostFailure::TokenInvalid);
  // Only visible ASCII is accepted. A space or line break inside the token would otherwise end up
  // in the Authorization header.
  for (const char c : token)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
      return std::unexpected(HostFailure::TokenInvalid);
  return std::string(token);
}

namespace {

// Compares whole names and ignores ASCII case, so "Access_Token" matches and "token_count" does
// not. The names listed below must be in lower case, because only the key is lowered.
bool is_secret_key(std::string_view key) {
  const auto is = [&](std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
      if (text::ascii_lower(key[i]) != name[i]) return false;
    return true;
  };
  return is("token") || is("access_token") || is("refresh_token") || is("authorization");
}

}  // namespace

// Uses the same conditions as redact_host_value_in_place and has to change together with it. It
// stops at the first finding.
bool needs_redaction(const Json& value, std::string_view token) {
  switch (value.type()) {
    case Json::value_t::object:
      for (const auto& [key, member] : value.items())
        if (is_secret_key(key) || (!token.empty() && key.find(token) != std::string::npos) ||
            needs_redaction(member, token))
          return true;
      return false;
    case Json::value_t::array:
      for (const auto& e : value)
        if (needs_redaction(e, token)) return true;
      return false;
    case Json::value_t::string:
      // Searching for an empty token succeeds in any string, so it must be ruled out first.
      return !token.empty() && value.get_ref<const std::string&>().find(token) != std::string::npos;
    default: return false;
  }
}

void redact_host_value_in_place(Json& value, std::string_view token) {
  switch (value.type()) {
    case Json::value_t::object: {
      // Keys are collected during the walk and applied afterwards, since erasing or adding members
      // would disturb the iteration over the object.
      std::vector<std::string> dropped, renamed;
      for (auto& [key, member] : value.items()) {
        if (is_secret_key(key)) {
          dropped.push_back(key);
          continue;
        }
        // Runs before any renaming, so a member that moves to a new key below already has its
        // value redacted.
        redact_host_value_in_place(member, token);
        if (!token.empty() && key.find(token) != std::string::npos) renamed.push_back(key);
      }
      for (const auto& key : dropped) value.erase(key);
      for (const auto& key : renamed) {
        Json moved = std::move(value[key]);
        value.erase(key);
        value[replace_token(key, token)] = std::move(moved);
      }
      return;
    }
    case Json::value_t::array:
      for (auto& e : value) redact_host_value_in_place(e, token);
      return;
    case Json::value_t::string: {
      auto& s = value.get_ref<std::string&>();
      if (!token.empty() && s.find(token) != std::string::npos) s = replace_token(s, token);
      return;
    }
    default: return;
  }
}

Json redact_host_value(const Json& value, std::string_view token) {
  Json copy = value;
  redact_host_value_in_place(copy, token);
  return copy;
}

std::expected<Json, HostFailure> host_request(const WorkConfig& config, std::string_view method, std::string_view path,
                                              const std::optional<Json>& body, bool allow_503) {
  auto token = read_host_token(config.state_dir);
  if (!token) return std::unexpected(token.error());

  const auto url = Url::parse(path, &config.endpoint);
  if (!url) return std::unexpected(HostFailure::RouteInvalid);

  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = url->href();
  request.deadline = kRequestDeadline;
  request.headers.push_back({"Authorization", "Bearer " + *token});
  request.headers.push_back({"Accept", "application/json"});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::dump(*body);
  }

  auto result = config.client->request(request, kBodyLimit, allow_503 ? kBodyLimit : 0);
  // A request can fail after its response head has arrived. The status then still decides first,
  // so a 404 with a broken body is reported as Gone; without a head the host counts as offline.
  const platform::HttpHead* head = nullptr;
  if (result) {
    head = &result->head;
  } else if (result.error().head) {
    head = &*result.error().head;
  } else {
    return std::unexpected(HostFailure::Offline);
  }

  const int status = head->status;
  if (!((status >= 200 && status <= 299) || (status == 503 && allow_503)))
    return std::unexpected(status_failure(status));
  // A missing header is treated as an empty type and refused. Parameters may follow the type, as
  // in "application/json; charset=utf-8".
  const std::string type = text::ascii_lower(head->headers.get("Content-Type").value_or(""));
  if (type.size() < 16 || !type.starts_with("application/json")) return std::unexpected(HostFailure::UnsupportedFormat);
  if (!result) return std::unexpected(HostFailure::ReadFailed);
  if (result->body_over_limit) return std::unexpected(HostFailure::TooLarge);

  auto value = json::parse(result->body);
  if (!value) return std::unexpected(HostFailure::InvalidJson);
  // Done after parsing, so a token written with JSON escapes is compared in its decoded form.
  redact_host_value_in_place(*value, *token);
  return std::move(*value);
}

}  // namespace orv::local_host
