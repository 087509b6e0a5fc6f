// The authentication host's state: accounts, e-mail codes, sign-in sessions and their tokens.
// Everything lives in memory; only the latest code per address is also written to codes.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common.h"

namespace service_host {

// An answer the authentication host refuses with: {"code": status, "error_code", "msg"}.
struct AuthError {
  int status;
  std::string error_code;
  std::string msg;
};

template <typename T>
using AuthResult = std::expected<T, AuthError>;

// Bends the next token responses (tests only).
struct TokenFault {
  std::string member = "refresh_token";  // the token that gets `insert` in its middle
  std::string insert;                    // e.g. " " or "\u0001"; empty: none
  bool foreign_user = false;             // user.id names an account that did not sign in
  int times = 1;
};

class Accounts {
 public:
  explicit Accounts(std::filesystem::path codes_file);

  // The routes' operations; addresses arrive checked and in lower case. Answers are JSON bodies.
  AuthResult<Json> send_code(const std::string& email, bool create_user);
  AuthResult<Json> verify(const std::string& email, const std::string& code);
  AuthResult<Json> sign_up(const std::string& email, const std::string& password);
  AuthResult<Json> password_grant(const std::string& email, const std::string& password);
  AuthResult<Json> refresh_grant(const std::string& refresh_token);
  AuthResult<Json> user_record(const std::string& access_token) const;
  AuthResult<Json> sign_out(const std::string& access_token);

  // The user an access token belongs to while it is valid (the service's bearer check).
  std::optional<std::string> user_of_token(const std::string& access_token) const;
  std::optional<std::string> user_of_email(const std::string& email) const;
  std::optional<std::string> latest_code(const std::string& email) const;

  // Test controls.
  Json put_account(const std::string& email, const std::string& password, bool confirmed);
  void set_auto_confirm(bool on);
  void set_code_length(int digits);
  void set_token_lifetime(std::int64_t seconds);
  void set_send_expires_at(bool on);
  void set_token_fault(TokenFault fault);

 private:
  struct User {
    std::string id;
    std::string email;
    std::string password;  // empty: signs in by code only
    std::string created_at;
    std::string updated_at;
    std::string confirmation_sent_at;
    std::optional<std::string> email_confirmed_at;
    std::optional<std::string> last_sign_in_at;
  };
  // One sign-in; refreshing keeps it, signing out ends every token of it.
  struct Session {
    std::string user_id;
    bool ended = false;
  };
  struct AccessToken {
    std::string session_id;
    std::int64_t expires_at;
  };
  struct RefreshToken {
    std::string session_id;
    bool used = false;
  };

  User& create_user_locked(const std::string& email);
  User* find_user_locked(const std::string& email);
  void issue_code_locked(User& user);
  void write_codes_locked() const;
  Json user_json(const User& user) const;
  Json token_response_locked(User& user, const std::string& session_id);
  const Session* live_session_locked(const std::string& access_token) const;

  const std::filesystem::path codes_file_;
  mutable std::mutex mutex_;
  std::map<std::string, User> users_;                   // by id
  std::map<std::string, std::string> user_by_email_;    // address -> id
  std::map<std::string, std::string> pending_codes_;    // address -> code not used yet
  std::map<std::string, std::string> latest_codes_;     // address -> latest code issued
  std::map<std::string, Session> sessions_;             // by session id
  std::map<std::string, AccessToken> access_tokens_;    // by token
  std::map<std::string, RefreshToken> refresh_tokens_;  // by token
  bool auto_confirm_ = false;
  int code_length_ = 6;
  std::int64_t token_lifetime_ = 3600;
  bool send_expires_at_ = true;
  TokenFault fault_;
  int fault_left_ = 0;
};

}  // namespace service_host
