// The authentication host under /auth/v1: e-mail codes, sign-up, the password and refresh grants,
// the user record and sign-out, with the vendor's answer and error shapes.
#include <functional>

#include "routing.h"

namespace service_host {
namespace {

// An operation of the authentication host: the JSON answer, or the refusal.
using Operation = std::function<AuthResult<Json>(Host&, const httplib::Request&)>;

AuthError validation_failed(std::string msg) { return {400, "validation_failed", std::move(msg)}; }

// The refusal's status goes out twice, as the HTTP status and as "code" in the body, so the two
// cannot disagree.
void refuse(httplib::Response& res, const AuthError& e) {
  answer(res, e.status, {{"code", e.status}, {"error_code", e.error_code}, {"msg", e.msg}});
}

// Every route needs the publishable key from the configuration document, as the vendor's gateway does.
bool api_key_accepted(const Host& host, const httplib::Request& req, httplib::Response& res) {
  // On false the 401 is already written to `res`, so the caller must return without answering
  // again. A missing header and a wrong key get different messages, and both bodies hold only
  // "message" instead of the three members refuse() writes.
  if (!req.has_header("apikey")) {
    answer(res, 401, {{"message", "No API key found in request"}});
    return false;
  }
  if (req.get_header_value("apikey") != host.publishable_key) {
    answer(res, 401, {{"message", "Invalid API key"}});
    return false;
  }
  return true;
}

// Valid JSON that is not an object, such as an array or a bare string, is refused too, so the
// operations can look members up by name on whatever comes back.
AuthResult<Json> object_body(const httplib::Request& req) {
  Json body = body_json(req);
  if (!body.is_object()) return std::unexpected(AuthError{400, "bad_json", "Could not parse request body as JSON"});
  return body;
}

AuthResult<std::string> string_member(const Json& body, const char* name) {
  // The order of the tests matters: operator[] on a const Json needs the key to exist, and
  // get<std::string>() throws on another type. An empty string counts as missing.
  if (!body.contains(name) || !body[name].is_string() || body[name].get<std::string>().empty())
    return std::unexpected(validation_failed(std::string(name) + " is required"));
  return body[name].get<std::string>();
}

// Addresses are kept in lower case; the form check is a plain one on purpose.
AuthResult<std::string> email_member(const Json& body) {
  auto email = string_member(body, "email");
  // The general "email is required" text from string_member is replaced here by the address's own
  // message.
  if (!email) return std::unexpected(validation_failed("An email address is required"));
  const std::string& e = *email;
  const auto at = e.find('@');
  const bool ok = at != std::string::npos && at > 0 && e.find('@', at + 1) == std::string::npos &&
                  e.find('.', at) != std::string::npos && e.back() != '.' &&
                  e.find_first_of(" \t\r\n") == std::string::npos;
  if (!ok) return std::unexpected(validation_failed("Unable to validate email address: invalid format"));
  return lower_ascii(e);
}

// Checks only that a token was sent; whether it is valid is left to the Accounts method that
// receives it.
AuthResult<std::string> bearer(const httplib::Request& req) {
  const std::string token = bearer_token(req);
  if (token.empty())
    return std::unexpected(AuthError{401, "no_authorization", "This endpoint requires a Bearer token"});
  return token;
}

AuthResult<Json> send_code(Host& host, const httplib::Request& req) {
  const auto body = object_body(req);
  if (!body) return std::unexpected(body.error());
  const auto email = email_member(*body);
  if (!email) return std::unexpected(email.error());
  // Read as Json instead of bool, because value() with a bool default would throw on a member of
  // another type. This way a string or null reaches the check below and gets a 400, while an
  // absent member means true.
  const Json create = body->value("create_user", Json(true));
  if (!create.is_boolean()) return std::unexpected(validation_failed("create_user must be a boolean"));
  return host.accounts.send_code(*email, create.get<bool>());
}

AuthResult<Json> verify(Host& host, const httplib::Request& req) {
  const auto body = object_body(req);
  if (!body) return std::unexpected(body.error());
  const auto email = email_member(*body);
  if (!email) return std::unexpected(email.error());
  const auto token = string_member(*body, "token");
  if (!token) return std::unexpected(token.error());
  // An absent type reads as an empty string and is refused like every other value but "email".
  // This comes after the address and code checks, so their errors win when several members are
  // wrong.
  if (body->value("type", std::string()) != "email")
    return std::unexpected(validation_failed("Verify requires a verification type of email"));
  return host.accounts.verify(*email, *token);
}

AuthResult<Json> sign_up(Host& host, const httplib::Request& req) {
  const auto body = object_body(req);
  if (!body) return std::unexpected(body.error());
  const auto email = email_member(*body);
  if (!email) return std::unexpected(email.error());
  const auto password = string_member(*body, "password");
  // A password that is missing, empty or not a string ends here with 422 in place of
  // string_member's 400; one of any other length goes on to Accounts::sign_up.
  if (!password) return std::unexpected(AuthError{422, "weak_password", "Password should be at least 6 characters."});
  return host.accounts.sign_up(*email, *password);
}

// Two grants share this path, and the request parameter grant_type picks between them. The body is
// parsed first, so a malformed one gives bad_json even when the grant is unknown.
AuthResult<Json> token(Host& host, const httplib::Request& req) {
  const auto body = object_body(req);
  if (!body) return std::unexpected(body.error());
  const std::string grant = req.get_param_value("grant_type");
  if (grant == "password") {
    const auto email = email_member(*body);
    if (!email) return std::unexpected(email.error());
    const auto password = string_member(*body, "password");
    // A missing password is reported as failed credentials, not as a missing member.
    if (!password) return std::unexpected(AuthError{400, "invalid_credentials", "Invalid login credentials"});
    return host.accounts.password_grant(*email, *password);
  }
  if (grant == "refresh_token") {
    const auto refresh = string_member(*body, "refresh_token");
    if (!refresh) return std::unexpected(refresh.error());
    return host.accounts.refresh_grant(*refresh);
  }
  // An absent grant_type reads as an empty string and ends here as well.
  return std::unexpected(AuthError{400, "unsupported_grant_type", "unsupported_grant_type"});
}

AuthResult<Json> user(Host& host, const httplib::Request& req) {
  const auto token = bearer(req);
  if (!token) return std::unexpected(token.error());
  return host.accounts.user_record(*token);
}

AuthResult<Json> sign_out(Host& host, const httplib::Request& req) {
  const std::string scope = req.get_param_value("scope");
  // An absent scope is accepted. An unknown one is refused before the bearer token is looked at,
  // so it gives 400 even without a token.
  if (!scope.empty() && scope != "local" && scope != "global" && scope != "others")
    return std::unexpected(validation_failed("Invalid scope"));
  const auto token = bearer(req);
  if (!token) return std::unexpected(token.error());
  return host.accounts.sign_out(*token);
}

// Turns an operation into a handler: key check first, then the operation, then its result or
// refusal as the response. The handler owns `op` but holds `host` by reference, so the host must
// outlive the server's routes.
Handler operation_route(Host& host, Operation op, int success_status = 200) {
  return [&host, op = std::move(op), success_status](const httplib::Request& req, httplib::Response& res) {
    if (!api_key_accepted(host, req, res)) return;
    const auto result = op(host, req);
    if (!result) return refuse(res, result.error());
    // A 204 response carries no body, so the operation's JSON is dropped and only its success
    // counts.
    if (success_status == 204) {
      res.status = 204;
      return;
    }
    answer(res, success_status, *result);
  };
}

}  // namespace

void add_auth_routes(httplib::Server& server, Host& host) {
  const auto add = [&](const char* method, const char* path, Operation op, int status = 200) {
    const auto handler = route(host, Component::auth, operation_route(host, std::move(op), status));
    // Only "GET" is told apart; any other method string registers a POST route.
    if (std::string(method) == "GET")
      server.Get(path, handler);
    else
      server.Post(path, handler);
  };
  add("POST", "/auth/v1/otp", send_code);
  add("POST", "/auth/v1/verify", verify);
  add("POST", "/auth/v1/signup", sign_up);
  add("POST", "/auth/v1/token", token);
  add("GET", "/auth/v1/user", user);
  add("POST", "/auth/v1/logout", sign_out, 204);
}

}  // namespace service_host
