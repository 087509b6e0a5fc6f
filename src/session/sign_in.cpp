/*
 * Turns an authentication host's token response into an AuthSession, and renews one with a refresh
 * token. Both ways in run through session_from_token_response, which looks up the account behind
 * the new access token and returns at the first check that fails, so a caller gets a complete
 * session or an error. The refresh path adds one more check, that the account is still the
 * expected one.
 */
#include "session/sign_in.h"

#include "base/text.h"
#include "session/failure.h"

namespace orv::session {

std::expected<AuthSession, api::ServiceError> session_from_token_response(const api::ServiceClient& client,
                                                                          const json::Json& response,
                                                                          const Clock& now) {
  // 1. The access token, bounded.
  auto access = api::string_field(response, "access_token", kMaxTokenChars);
  // This first read serves the lookup alone; the tokens that are kept are read again below under
  // the stricter token rule.
  if (!access) return std::unexpected(access.error());
  // A token that would break the lookup's header is refused as invalid before anything is sent.
  if (!api::is_header_safe(*access)) return std::unexpected(error(SessionFailure::InvalidSession));
  // 2. The account behind it.
  auto user = api::service_request(client, client.origins().auth + "/auth/v1/user", "GET", std::nullopt, *access, true);
  if (!user) return std::unexpected(user.error());
  // 3. Now.
  const std::int64_t at = now();
  // 4. Both tokens.
  auto access_token = token_field(response, "access_token");
  if (!access_token) return std::unexpected(access_token.error());
  auto refresh_token = token_field(response, "refresh_token");
  if (!refresh_token) return std::unexpected(refresh_token.error());
  // 5. The account's id.
  auto id = api::string_field(*user, "id", 64);
  // 64 only limits the read. is_user_id then asks for exactly 36 characters, so an id of 40 is
  // refused below with VerifiedEmailRequired.
  if (!id) return std::unexpected(id.error());
  // 6. A confirmed address and an id of the account form.
  const auto confirmed = json::string_member(*user, "email_confirmed_at");
  // The confirmation time is not parsed: a missing or blank value counts as unconfirmed, other
  // text as confirmed.
  if (!confirmed || text::trim_white_space(*confirmed).empty() || !is_user_id(*id))
    return std::unexpected(error(SessionFailure::VerifiedEmailRequired));
  // 7. A token response that names its user must name this one.
  if (const json::Json* named = json::member(response, "user"); named != nullptr && named->is_object()) {
    // A response without a user object, or whose user has no string id, passes; only a differing
    // id is refused.
    if (const auto named_id = json::string_member(*named, "id"); named_id && *named_id != *id)
      return std::unexpected(error(SessionFailure::ResponseOfOtherAccount));
  }
  // 8. The expiry.
  auto expires_at = session_expiry(response, at);
  // Counted from `at`: with `at` 1000 and `expires_in` 3600 the session expires at 4600.
  if (!expires_at) return std::unexpected(expires_at.error());
  // 9. The address.
  auto email = api::string_field(*user, "email", kMaxEmailBytes);
  if (!email) return std::unexpected(email.error());
  auto normalized = normalize_email(*email);
  // The session keeps the normalized address, not the text the host sent.
  if (!normalized) return std::unexpected(normalized.error());
  // 10. The session.
  return AuthSession{std::move(*access_token), std::move(*refresh_token), std::move(*id), std::move(*normalized),
                     *expires_at};
}

// Costs two requests, the grant and then the account lookup made by session_from_token_response.
std::expected<AuthSession, api::ServiceError> refresh_session(const api::ServiceClient& client,
                                                              const std::string& refresh_token,
                                                              const std::string& expected_user_id, const Clock& now) {
  auto answer =
      api::auth_request(client, "/token?grant_type=refresh_token", json::Json{{"refresh_token", refresh_token}});
  if (!answer) return std::unexpected(answer.error());
  auto session = session_from_token_response(client, *answer, now);
  if (!session) return std::unexpected(session.error());
  // The checks so far show only that the response agrees with itself; this one ties it to the
  // account the caller already holds.
  if (session->user_id != expected_user_id) {
    // Returning destroys the session, so its tokens are overwritten first.
    wipe(*session);
    return std::unexpected(error(SessionFailure::OtherAccount));
  }
  return session;
}

}  // namespace orv::session
