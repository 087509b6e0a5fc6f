// The mobile configuration document: fetched at every bootstrap, checked against the program's
// own origins, and the source of the public authentication key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/service_client.h"

namespace orv::api {

// The authentication vendor's documented key prefixes: secret keys must never be accepted,
// publishable ones are public by definition.
inline constexpr std::string_view kSecretKeyPrefix = "sb_secret_";
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";

// Fetches and checks the document and installs its key; a failure leaves the old key in place.
std::expected<void, ServiceError> apply_remote_config(ServiceClient& client);

// The document's rules, on their own: the schema, this deployment's origins and a public key,
// which is the answer.
std::expected<std::string, ServiceError> check_config_document(const Json& doc, const ServiceOrigins& origins);

// The anonymous-role token form: three dot-separated parts whose middle one is base64url JSON
// with "role": "anon". No signature is checked.
bool is_public_key(std::string_view key);

// The key check of the document, on its own.
std::expected<void, ServiceError> check_public_key(std::string_view key);

}  // namespace orv::api
