/*
 * Checks the values a session is built from, and erases its tokens when it ends. The checks keep
 * no state between calls: each takes its input and returns either the accepted value or an error.
 * The current time is passed to the expiry check as an argument, so its result depends on its
 * arguments alone.
 */
#include "session/auth_session.h"

#include <chrono>
#include <limits>

#include "api/response_rules.h"
#include "base/text.h"
#include "platform/wipe.h"
#include "session/failure.h"

namespace orv::session {

std::int64_t system_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::expected<std::string, api::ServiceError> token_field(const Json& object, std::string_view key) {
  auto value = api::string_field(object, key, kMaxTokenChars);
  if (!value) return std::unexpected(value.error());
  // Control characters other than white space are refused too: the token goes into a header.
  if (text::trim_white_space(*value).empty() || text::contains_white_space(*value) || !api::is_header_safe(*value))
    return std::unexpected(error(SessionFailure::InvalidSession));
  // Returned exactly as received: white space anywhere is refused, not trimmed.
  return value;
}

std::expected<std::int64_t, api::ServiceError> session_expiry(const Json& response, std::int64_t now) {
  // Starting at now makes a response with neither field usable fail the strict comparison at the
  // end.
  std::int64_t expiry = now;
  const Json* at = json::member(response, "expires_at");
  const Json* in = json::member(response, "expires_in");
  if (at != nullptr && (json::is_i64(*at) || json::is_u64(*at)) &&
      !(json::is_u64(*at) && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    // 1. An integer expires_at between 0 and 2^63 - 1, or a negative one, is the expiry.
    expiry = json::is_u64(*at) ? static_cast<std::int64_t>(at->get<std::uint64_t>()) : at->get<std::int64_t>();
  } else if (in != nullptr && (json::is_i64(*in) || json::is_u64(*in))) {
    // 2. Else now + an integer expires_in (one above 2^63 - 1 counts as 0).
    std::int64_t seconds = 0;
    if (json::is_u64(*in)) {
      const auto v = in->get<std::uint64_t>();
      // Zero gives an expiry equal to now, which is then refused.
      seconds = v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
    } else {
      seconds = in->get<std::int64_t>();
    }
    // On overflow the builtin stores a wrapped sum, so it is replaced by the nearest limit. With
    // now at 1000 and seconds at INT64_MAX, expiry becomes INT64_MAX and fails the upper bound
    // instead of wrapping to a negative time.
    if (__builtin_add_overflow(now, seconds, &expiry)) expiry = seconds < 0 ? INT64_MIN : INT64_MAX;
  }
  // 3. Later than now and at most seven days ahead.
  if (!(now < expiry && expiry <= now + kMaxLifetime)) return std::unexpected(error(SessionFailure::InvalidExpiry));
  return expiry;
}

std::expected<std::string, api::ServiceError> normalize_email(std::string_view typed) {
  const auto refused = std::unexpected(error(SessionFailure::EnterEmail));
  // 1. Trimmed at both ends.
  const std::string_view address = text::trim_white_space(typed);
  // 2. The refusals.
  if (address.empty() || address.size() > kMaxEmailBytes || text::contains_white_space(address)) return refused;
  const auto at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return refused;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  // The search for a dot must come before front() and back(), which are undefined on an empty
  // view; an empty domain has no dot and stops there.
  if (local.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
    return refused;
  // 3. Letter case is kept.
  return std::string(address);
}

bool is_user_id(std::string_view id) {
  // Upper-case hex digits are refused as well.
  if (id.size() != 36) return false;
  for (const char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

void wipe(AuthSession& session) {
  platform::secure_wipe(session.access_token);
  platform::secure_wipe(session.refresh_token);
  // Clearing comes last because secure_wipe covers size() bytes; on an already cleared string it
  // would overwrite nothing.
  session.access_token.clear();
  session.refresh_token.clear();
}

}  // namespace orv::session
