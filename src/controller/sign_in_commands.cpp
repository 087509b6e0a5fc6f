// The sign-in commands and the session upkeep of the controller.

#include "base/text.h"
#include "controller/controller.h"
#include "controller/failure.h"
#include "platform/wipe.h"
#include "session/failure.h"
#include "session/secure_store.h"
#include "session/sign_in.h"

namespace orv::controller {
namespace {

using session::SessionFailure;

constexpr std::size_t kMaxSecretBytes = 4096;
constexpr std::int64_t kRefreshMargin = 60;

bool is_code(std::string_view code) {
  if (code.size() < 6 || code.size() > 10) return false;
  for (const char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

// Overwrites a copy of a password or token held only for one request.
void wipe(std::string& secret) {
  platform::secure_wipe(secret);
  secret.clear();
}

}  // namespace

std::expected<std::string, ServiceError> Controller::access_token() const {
  if (!session_) return std::unexpected(session::error(SessionFailure::SignInToContinue));
  return session_->access_token;
}

std::expected<void, ServiceError> Controller::save_session() {
  if (!session_) return std::unexpected(session::error(SessionFailure::SignInToContinue));
  Json item = {{"refresh_token", session_->refresh_token}, {"user_id", session_->user_id}};
  auto written = session::write_secure_item(folder_, "auth", item);
  wipe(item["refresh_token"].get_ref<std::string&>());
  if (!written) return std::unexpected(session::error(written.error()));
  return {};
}

std::expected<void, ServiceError> Controller::ensure_fresh_session() {
  // 1. A session.  2. Nothing to do while it lives longer than a minute.
  if (!session_) return std::unexpected(session::error(SessionFailure::SignInToContinue));
  if (session_->expires_at > clock_() + kRefreshMargin) return {};
  // 3. Refreshed, kept and saved; the conversations stay.
  auto refreshed = session::refresh_session(*client_, session_->refresh_token, session_->user_id, clock_);
  if (!refreshed) return std::unexpected(refreshed.error());
  drop_session();
  session_ = std::move(*refreshed);
  return save_session();
}

std::expected<void, ServiceError> Controller::adopt_session(session::AuthSession fresh) {
  // 1. Another account (or none before) starts from an empty conversation state and a fresh
  // conversation, so that nothing of the previous account reaches this one.
  start_account(fresh.user_id);
  // 2.-5. Held, saved, its references loaded and its list fetched.
  drop_session();
  session_ = std::move(fresh);
  if (auto saved = save_session(); !saved) return saved;
  if (auto loaded = load_references(); !loaded) return loaded;
  return refresh_conversations();
}

std::expected<void, ServiceError> Controller::sign_in_with(const Json& token_response) {
  auto fresh = session::session_from_token_response(*client_, token_response, clock_);
  if (!fresh) return std::unexpected(fresh.error());
  return adopt_session(std::move(*fresh));
}

std::expected<void, ServiceError> Controller::restore_session() {
  // The saved sign-in, if any.
  auto saved = session::read_secure_item(folder_, "auth");
  if (!saved) return std::unexpected(session::error(saved.error()));
  if (!*saved) {
    notice_ = notice_text(Notice::SignInWithNerith);
    return {};
  }
  auto refresh_token = api::string_field(**saved, "refresh_token", session::kMaxTokenChars);
  if (!refresh_token) return std::unexpected(refresh_token.error());
  auto user_id = api::string_field(**saved, "user_id", 64);
  if (!user_id) return std::unexpected(user_id.error());
  // Refreshed: the saved item now holds a used refresh token, so it is rewritten at once.
  auto refreshed = session::refresh_session(*client_, *refresh_token, *user_id, clock_);
  wipe(*refresh_token);
  if (!refreshed) return std::unexpected(refreshed.error());
  start_account(refreshed->user_id);
  drop_session();
  session_ = std::move(*refreshed);
  if (auto written = save_session(); !written) return written;
  if (auto loaded = load_references(); !loaded) return loaded;
  return refresh_conversations();
}

std::expected<void, ServiceError> Controller::send_email(std::string_view email, bool create_user) {
  auto address = session::normalize_email(email);
  if (!address) return std::unexpected(address.error());
  email_draft_ = *address;
  auto sent = api::auth_request(*client_, "/otp", Json{{"create_user", create_user}, {"email", *address}});
  if (!sent) return std::unexpected(sent.error());
  code_sent_ = true;
  notice_ = notice_text(create_user ? Notice::AccountCodeSent : Notice::CodeSent);
  return {};
}

std::string Controller::send_code(std::string_view email) { return finish(send_email(email, false)); }

std::string Controller::create_account(std::string_view email) { return finish(send_email(email, true)); }

std::string Controller::create_with_password(std::string_view email, std::string_view password) {
  auto outcome = [&]() -> std::expected<void, ServiceError> {
    // 1. The address.  2. The password's length in bytes.
    auto address = session::normalize_email(email);
    if (!address) return std::unexpected(address.error());
    email_draft_ = *address;
    if (password.size() < 8 || password.size() > kMaxSecretBytes)
      return std::unexpected(session::error(SessionFailure::ChoosePassword));
    // 3. The sign-up.
    Json body = {{"email", *address}, {"password", std::string(password)}};
    auto answer = api::auth_request(*client_, "/signup", body);
    wipe(body["password"].get_ref<std::string&>());
    if (!answer) return std::unexpected(answer.error());
    // 4. Tokens: signed in.  5. None: the account must be confirmed first.
    const Json* token = json::member(*answer, "access_token");
    if (answer->is_object() && token != nullptr && !token->is_null()) return sign_in_with(*answer);
    code_sent_ = true;
    notice_ = notice_text(Notice::ConfirmAccount);
    return {};
  }();
  return finish(outcome);
}

std::string Controller::sign_in(std::string_view email, std::string_view secret, bool password) {
  auto outcome = [&]() -> std::expected<void, ServiceError> {
    auto address = session::normalize_email(email);
    if (!address) return std::unexpected(address.error());
    email_draft_ = *address;
    std::expected<Json, ServiceError> answer;
    if (password) {
      if (secret.empty() || secret.size() > kMaxSecretBytes)
        return std::unexpected(session::error(SessionFailure::EnterPassword));
      Json body = {{"email", *address}, {"password", std::string(secret)}};
      answer = api::auth_request(*client_, "/token?grant_type=password", body);
      wipe(body["password"].get_ref<std::string&>());
    } else {
      const std::string_view code = text::trim_white_space(secret);
      if (!is_code(code)) return std::unexpected(session::error(SessionFailure::EnterCode));
      answer = api::auth_request(*client_, "/verify",
                                 Json{{"email", *address}, {"token", std::string(code)}, {"type", "email"}});
    }
    if (!answer) return std::unexpected(answer.error());
    return sign_in_with(*answer);
  }();
  return finish(outcome);
}

std::string Controller::sign_out() {
  // 1. The session goes; its access token is kept only for the server's sign-out.
  std::optional<std::string> token;
  if (session_) token = session_->access_token;
  drop_session();
  // 2. Everything of the account in memory.
  clear_conversation_state();
  email_draft_.clear();
  code_sent_ = false;
  access_denied_ = false;
  selected_ = new_reference();
  fresh_conversation_ = false;
  // 3.-4. Everything of it on disk, first and whatever the server says.
  notice_ = notice_text(session::clear_secure_items(folder_) ? Notice::SignedOut : Notice::SignOutNotCleared);
  // 5. Then the server's sign-out of this session.
  if (token) {
    auto logged_out = api::auth_request(*client_, "/logout?scope=local", Json::object(), *token);
    wipe(*token);
    if (!logged_out) notice_ += notice_text(Notice::ServerSignOutNotConfirmed);
  }
  return snapshot();
}

}  // namespace orv::controller
