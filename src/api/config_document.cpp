#include "api/config_document.h"

#include "api/response_rules.h"
#include "base/base64url.h"

namespace orv::api {
namespace {

constexpr std::string_view kSchema = "nerith.mobile-config.v1";
constexpr std::size_t kMaxKeyChars = 8192;

bool member_equals(const json::Json& doc, std::string_view key, std::string_view expected) {
  const auto value = json::string_member(doc, key);
  return value && value->size() == expected.size() && *value == expected;
}

}  // namespace

bool is_public_key(std::string_view key) {
  // 1. Exactly three parts.
  const auto first = key.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = key.find('.', first + 1);
  if (second == std::string_view::npos || key.find('.', second + 1) != std::string_view::npos) return false;
  // 2. The middle part decodes as base64url.
  const auto payload = base64url_decode(key.substr(first + 1, second - first - 1));
  if (!payload) return false;
  // 3. It is a JSON object whose role is "anon".
  const auto doc = json::parse(*payload);
  return doc && doc->is_object() && json::string_member(*doc, "role") == "anon";
}

std::expected<void, ServiceError> check_public_key(std::string_view key) {
  const auto invalid = std::unexpected(ServiceError::text(ApiFailure::InvalidPublicKey));
  if (key.size() < 20 || key.find('\n') != std::string_view::npos || key.starts_with(kSecretKeyPrefix)) return invalid;
  // The key travels in a header: any other control character is refused like a line feed.
  if (!is_header_safe(key)) return invalid;
  if (key.starts_with(kPublishableKeyPrefix)) return {};
  if (is_public_key(key)) return {};
  return std::unexpected(ServiceError::text(ApiFailure::NotPublicKey));
}

std::expected<std::string, ServiceError> check_config_document(const json::Json& doc, const ServiceOrigins& origins) {
  // 1. The schema.
  if (!doc.is_object() || !member_equals(doc, "schema_version", kSchema))
    return std::unexpected(ServiceError::text(ApiFailure::UnsupportedResponse));
  // 2. The document is meant for this deployment.
  if (!member_equals(doc, "site_url", origins.service) || !member_equals(doc, "supabase_url", origins.auth) ||
      !member_equals(doc, "api_base", "/api/mobile") || !member_equals(doc, "access", "account"))
    return std::unexpected(ServiceError::text(ApiFailure::ConfigMismatch));
  // 3. The key, bounded.
  auto key = string_field(doc, "supabase_publishable_key", kMaxKeyChars);
  if (!key) return std::unexpected(key.error());
  // 4. A public key only.
  if (auto checked = check_public_key(*key); !checked) return std::unexpected(checked.error());
  return key;
}

}  // namespace orv::api
