// The rules of the mobile configuration document: its schema, this deployment's origins, and a
// public authentication key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/endpoint.h"
#include "api/service_error.h"
#include "base/json.h"

namespace orv::api {

// The authentication vendor's documented key prefixes: secret keys must never be accepted,
// publishable ones are public by definition.
inline constexpr std::string_view kSecretKeyPrefix = "sb_secret_";
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";

// The document's rules, on their own: the schema, this deployment's origins and a public key,
// which is the answer.
std::expected<std::string, ServiceError> check_config_document(const json::Json& doc, const ServiceOrigins& origins);

// The anonymous-role token form: three dot-separated parts whose middle one is base64url JSON
// with "role": "anon". No signature is checked.
bool is_public_key(std::string_view key);

// The key check of the document, on its own.
std::expected<void, ServiceError> check_public_key(std::string_view key);

}  // namespace orv::api
