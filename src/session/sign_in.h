// Signing in with the authentication host: turning a token response into a
// checked AuthSession, and the refresh grant.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/service_client.h"
#include "session/auth_session.h"

namespace orv::session {

// Looks the account up with the new access token and checks everything before a session exists.
std::expected<AuthSession, api::ServiceError> session_from_token_response(const api::ServiceClient& client,
                                                                          const json::Json& response, const Clock& now);

// The refresh grant; the new session must belong to `expected_user_id`.
std::expected<AuthSession, api::ServiceError> refresh_session(const api::ServiceClient& client,
                                                              const std::string& refresh_token,
                                                              const std::string& expected_user_id, const Clock& now);

}  // namespace orv::session
