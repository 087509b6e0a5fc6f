// The signed-in account as the program holds it, and the rules every such record satisfies.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "api/service_error.h"
#include "base/json.h"

namespace orv::session {

using json::Json;

// Seconds since 1970-01-01 UTC; a clock before 1970 counts as 0. Tests hand in their own.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now();

// Seven days: the longest an access token may be valid from the moment it is received.
inline constexpr std::int64_t kMaxLifetime = 604800;
inline constexpr std::size_t kMaxTokenChars = 16384;

struct AuthSession {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;  // 36 characters of lower-case hexadecimal digits and "-"
  std::string email;
  std::int64_t expires_at = 0;
};

// A token member: bounded, not empty, with no white space or control character anywhere.
std::expected<std::string, api::ServiceError> token_field(const Json& object, std::string_view key);

// When the access token expires: `expires_at`, else now + `expires_in`; later than now and at
// most seven days ahead.
std::expected<std::int64_t, api::ServiceError> session_expiry(const Json& response, std::int64_t now);

inline constexpr std::size_t kMaxEmailBytes = 254;

// The trimmed address, or "Enter your Nerith email address.".
std::expected<std::string, api::ServiceError> normalize_email(std::string_view typed);

// A user id of the account form: exactly 36 characters, each a lower-case hex digit or "-".
bool is_user_id(std::string_view id);

// Overwrites the session's tokens in memory before they are dropped.
void wipe(AuthSession& session);

}  // namespace orv::session
