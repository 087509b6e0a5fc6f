/*
 * Keeps the users, codes, sessions and tokens of an authentication host in memory under one mutex,
 * and mirrors the latest codes to a file. An address leads to a user id, and the id to the user.
 * Signing in opens a session, and token_response_locked issues an access and a refresh token that
 * both point to it. A refresh adds another pair to the same session, and signing out ends the
 * session, which stops all its tokens at once. Methods ending in _locked count on their caller
 * holding the mutex.
 */
#include "accounts.h"

#include <utility>

namespace service_host {
namespace {

AuthError invalid_credentials() { return {400, "invalid_credentials", "Invalid login credentials"}; }

AuthError bad_jwt() {
  return {401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired or unknown"};
}

// The text goes into the middle: a token of 43 characters is split after the 21st.
std::string with_insert(std::string token, const std::string& insert) {
  if (insert.empty()) return token;
  return token.insert(token.size() / 2, insert);
}

}  // namespace

Accounts::Accounts(std::filesystem::path codes_file) : codes_file_(std::move(codes_file)) {
  // The file is written at once, so that it exists before the first code is issued.
  std::lock_guard<std::mutex> lock(mutex_);
  write_codes_locked();
}

// Fills both maps together, so an id in user_by_email_ is also in users_, which find_user_locked
// relies on when it calls at(). Callers look the address up first: a second user for it would take
// the address over from the first.
Accounts::User& Accounts::create_user_locked(const std::string& email) {
  User user;
  user.id = new_uuid();
  user.email = email;
  user.created_at = user.updated_at = now_iso();
  user_by_email_[email] = user.id;
  return users_[user.id] = std::move(user);
}

Accounts::User* Accounts::find_user_locked(const std::string& email) {
  const auto it = user_by_email_.find(email);
  return it == user_by_email_.end() ? nullptr : &users_.at(it->second);
}

// Codes are never mailed: tests and demos read them from codes.json or GET /__codes.
void Accounts::issue_code_locked(User& user) {
  // verify accepts the pending code and drops it, while the latest code stays for reading back. A
  // new code replaces the pending one, so an older code for the address stops working.
  const std::string code = random_digits(static_cast<std::size_t>(code_length_));
  pending_codes_[user.email] = code;
  latest_codes_[user.email] = code;
  user.confirmation_sent_at = now_iso();
  write_codes_locked();
}

// The whole table is written each time, and the held mutex keeps the writes in the order of the
// changes.
void Accounts::write_codes_locked() const {
  write_file_atomically(codes_file_, Json(latest_codes_).dump(2) + "\n", /*secret=*/true);
}

Json Accounts::user_json(const User& user) const {
  // Unset times are sent as null, whereas confirmation_sent_at below is left out while it is
  // empty.
  const auto nullable = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = {
      {"id", user.id},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", user.email},
      {"email_confirmed_at", nullable(user.email_confirmed_at)},
      {"confirmed_at", nullable(user.email_confirmed_at)},
      {"last_sign_in_at", nullable(user.last_sign_in_at)},
      {"phone", ""},
      {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
      {"user_metadata", Json::object()},
      {"identities", Json::array()},
      {"created_at", user.created_at},
      {"updated_at", user.updated_at},
      {"is_anonymous", false},
  };
  if (!user.confirmation_sent_at.empty()) j["confirmation_sent_at"] = user.confirmation_sent_at;
  return j;
}

Json Accounts::token_response_locked(User& user, const std::string& session_id) {
  TokenFault fault;
  // Each answer uses up one turn of the fault, whether or not it changes a token. With two turns
  // left, the next two answers get the fault and the third is built from a default TokenFault.
  if (fault_left_ > 0) {
    --fault_left_;
    fault = fault_;
  }
  std::string access = random_text(43);
  std::string refresh = random_text(22);
  // The change is made before the tokens are stored, so the altered text is the token this host
  // will accept.
  if (fault.member == "access_token") access = with_insert(access, fault.insert);
  if (fault.member == "refresh_token") refresh = with_insert(refresh, fault.insert);

  const std::int64_t expires_at = now_unix() + token_lifetime_;
  // Earlier access tokens of the session are not withdrawn; they work until their own expiry or
  // until the session ends.
  access_tokens_[access] = {session_id, expires_at};
  refresh_tokens_[refresh] = {session_id, false};
  user.last_sign_in_at = now_iso();

  Json user_part = user_json(user);
  // Only the answer carries the foreign id; the session still belongs to the real user.
  if (fault.foreign_user) user_part["id"] = new_uuid();
  Json j = {{"access_token", access},
            {"token_type", "bearer"},
            {"expires_in", token_lifetime_},
            {"refresh_token", refresh},
            {"user", user_part}};
  if (send_expires_at_) j["expires_at"] = expires_at;
  return j;
}

// Gives null for a token that is unknown, expired or of an ended session. Expiry counts from the
// very second: with a lifetime of 0 a token is dead on issue. The pointer leads into sessions_, so
// use it only while the mutex is held.
const Accounts::Session* Accounts::live_session_locked(const std::string& access_token) const {
  const auto it = access_tokens_.find(access_token);
  if (it == access_tokens_.end() || it->second.expires_at <= now_unix()) return nullptr;
  const Session& s = sessions_.at(it->second.session_id);
  return s.ended ? nullptr : &s;
}

AuthResult<Json> Accounts::send_code(const std::string& email, bool create_user) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* user = find_user_locked(email);
  if (user == nullptr && !create_user)
    return std::unexpected(AuthError{422, "otp_disabled", "Signups not allowed for otp"});
  if (user == nullptr) user = &create_user_locked(email);
  issue_code_locked(*user);
  return Json::object();
}

AuthResult<Json> Accounts::verify(const std::string& email, const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = pending_codes_.find(email);
  User* user = find_user_locked(email);
  // A missing, wrong or spent code and an unknown address get the same answer. A wrong code leaves
  // the pending one in place, so another try can still succeed.
  if (it == pending_codes_.end() || it->second != code || user == nullptr)
    return std::unexpected(AuthError{403, "otp_expired", "Token has expired or is invalid"});
  pending_codes_.erase(it);  // a code works once
  // Later sign-ins by code keep the time of the first confirmation.
  if (!user->email_confirmed_at) user->email_confirmed_at = now_iso();
  user->updated_at = now_iso();
  const std::string session_id = new_uuid();
  // The session is entered before its tokens are issued, because token lookups fetch it with at()
  // and would throw without it.
  sessions_[session_id] = {user->id, false};
  return token_response_locked(*user, session_id);
}

AuthResult<Json> Accounts::sign_up(const std::string& email, const std::string& password) {
  if (password.size() < 6)
    return std::unexpected(AuthError{422, "weak_password", "Password should be at least 6 characters."});
  std::lock_guard<std::mutex> lock(mutex_);
  User* user = find_user_locked(email);
  // Only a confirmed account is refused. An unconfirmed one may sign up again, which replaces its
  // password and keeps its id.
  if (user != nullptr && user->email_confirmed_at)
    return std::unexpected(AuthError{422, "user_already_exists", "User already registered"});
  if (user == nullptr) user = &create_user_locked(email);
  user->password = password;
  user->updated_at = now_iso();
  // No session is opened here: the answer is the bare user record, and verify with the code signs
  // the user in.
  if (!auto_confirm_) {
    // The confirmation "mail" is a code like any other.
    issue_code_locked(*user);
    return user_json(*user);
  }
  user->email_confirmed_at = now_iso();
  const std::string session_id = new_uuid();
  sessions_[session_id] = {user->id, false};
  return token_response_locked(*user, session_id);
}

AuthResult<Json> Accounts::password_grant(const std::string& email, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* user = find_user_locked(email);
  // A user created by send_code has no password, and the empty test keeps an empty password from
  // matching. Confirmation is checked afterwards, so only a caller with the right password learns
  // that it is lacking.
  if (user == nullptr || user->password.empty() || user->password != password)
    return std::unexpected(invalid_credentials());
  if (!user->email_confirmed_at) return std::unexpected(AuthError{400, "email_not_confirmed", "Email not confirmed"});
  const std::string session_id = new_uuid();
  sessions_[session_id] = {user->id, false};
  return token_response_locked(*user, session_id);
}

AuthResult<Json> Accounts::refresh_grant(const std::string& refresh_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = refresh_tokens_.find(refresh_token);
  // An ended session is tested before a used token, so after signing out even a spent token is
  // reported as not found.
  if (it == refresh_tokens_.end() || sessions_.at(it->second.session_id).ended)
    return std::unexpected(AuthError{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"});
  // A second use is refused, but the session and its newer tokens stay alive.
  if (it->second.used)
    return std::unexpected(AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"});
  it->second.used = true;  // rotation: each refresh token works once
  const std::string session_id = it->second.session_id;
  return token_response_locked(users_.at(sessions_.at(session_id).user_id), session_id);
}

AuthResult<Json> Accounts::user_record(const std::string& access_token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Session* s = live_session_locked(access_token);
  if (s == nullptr) return std::unexpected(bad_jwt());
  return user_json(users_.at(s->user_id));
}

AuthResult<Json> Accounts::sign_out(const std::string& access_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = access_tokens_.find(access_token);
  // This check also proves that the token was found, so the iterator may be followed below it.
  if (live_session_locked(access_token) == nullptr) return std::unexpected(bad_jwt());
  // The session is marked, not erased, because its tokens still refer to it and look it up with
  // at().
  sessions_.at(it->second.session_id).ended = true;
  return Json::object();
}

std::optional<std::string> Accounts::user_of_token(const std::string& access_token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Session* s = live_session_locked(access_token);
  if (s == nullptr) return std::nullopt;
  return s->user_id;
}

std::optional<std::string> Accounts::user_of_email(const std::string& email) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = user_by_email_.find(email);
  if (it == user_by_email_.end()) return std::nullopt;
  return it->second;
}

// Also returns a code that has already been used, since verify removes only the pending one.
std::optional<std::string> Accounts::latest_code(const std::string& email) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = latest_codes_.find(email);
  if (it == latest_codes_.end()) return std::nullopt;
  return it->second;
}

// Creates the account or overwrites it, without sign_up's length check and without issuing a code.
// An existing user keeps the id and any open sessions, and a false confirmed withdraws an earlier
// confirmation.
Json Accounts::put_account(const std::string& email, const std::string& password, bool confirmed) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* user = find_user_locked(email);
  if (user == nullptr) user = &create_user_locked(email);
  user->password = password;
  user->email_confirmed_at = confirmed ? std::optional<std::string>(now_iso()) : std::nullopt;
  user->updated_at = now_iso();
  return {{"id", user->id}, {"email", user->email}, {"confirmed", confirmed}};
}

void Accounts::set_auto_confirm(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_confirm_ = on;
}

void Accounts::set_code_length(int digits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Codes already issued keep their length and stay valid.
  code_length_ = digits;
}

void Accounts::set_token_lifetime(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tokens already issued keep the expiry they were given.
  token_lifetime_ = seconds;
}

void Accounts::set_send_expires_at(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_expires_at_ = on;
}

void Accounts::set_token_fault(TokenFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count is read before the fault is moved away. A new fault replaces the old one together
  // with its remaining turns, and a count of 0 turns faults off.
  fault_left_ = fault.times;
  fault_ = std::move(fault);
}

}  // namespace service_host
