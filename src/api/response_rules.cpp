/*
 * Turns a refused request into a message for the user, and bounds what is taken from answers or
 * put into headers. status_error starts from a fixed text chosen by status and host, then appends
 * a support code and a trace only when each matches its strict form, so free text from the remote
 * side stays out of the message.
 */
#include "api/response_rules.h"

#include "base/text.h"

namespace orv::api {
namespace {

// "BRIDGE_", "OBSERVATION_", "ACCOUNT_" or "CONTROL_" and 1 to 72 of A-Z, 0-9 and "_".
bool is_support_code(std::string_view code) {
  // Splits at the first underscore only: "BRIDGE_NO_ROUTE" gives the word "BRIDGE" and the rest
  // "NO_ROUTE", which may hold further underscores.
  const auto underscore = code.find('_');
  if (underscore == std::string_view::npos) return false;
  const std::string_view word = code.substr(0, underscore);
  if (word != "BRIDGE" && word != "OBSERVATION" && word != "ACCOUNT" && word != "CONTROL") return false;
  const std::string_view rest = code.substr(underscore + 1);
  if (rest.empty() || rest.size() > 72) return false;
  for (const char c : rest)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// 32 lower-case hexadecimal digits, or the 8-4-4-4-12 groups of them.
bool is_trace(std::string_view trace) {
  if (trace.size() == 32) return text::is_lower_hex(trace);
  if (trace.size() != 36) return false;
  // The groups add up to 32 digits and four hyphens make 36, the length checked above, so every
  // index below stays in range.
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!text::is_lower_hex(trace.substr(at, kGroups[i]))) return false;
    at += kGroups[i];
    if (i < 4) {
      if (trace[at] != '-') return false;
      ++at;
    }
  }
  return true;
}

std::string base_status_text(int status, bool auth_host) {
  const std::string sign_in =
      "Sign-in was not accepted. Check your email, code or password. If additional verification is required, use "
      "Nerith.";
  switch (status) {
    case 400:
    // On the service host both statuses leave the switch for the general text, such as "(HTTP
    // 422)".
    case 422:
      if (auth_host) return sign_in;
      break;
    case 401: return "Your session was rejected. Sign out and sign in again.";
    case 403:
      return auth_host ? sign_in
                       : "This account could not access this conversation. Sign in again or try a new conversation.";
    case 404: return "This service or conversation is unavailable. Retry after the service is updated.";
    case 429: return "Too many requests. Wait a little before trying again.";
    default: break;
  }
  return "Orvessa is temporarily unavailable (HTTP " + std::to_string(status) + ").";
}

}  // namespace

bool is_header_safe(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

ServiceError status_error(int status, bool auth_host, const std::optional<std::string>& error_body,
                          const std::optional<std::string>& trace) {
  std::string text = base_status_text(status, auth_host);
  // A body that does not parse, or a code of another form, adds nothing; the status text still
  // stands.
  if (error_body && !auth_host) {
    const auto doc = json::parse(*error_body);
    if (doc && doc->is_object()) {
      const auto code = json::string_member(*doc, "code");
      if (code && is_support_code(*code)) text += " Support code: " + std::string(*code) + ".";
    }
  }
  if (trace && is_trace(*trace)) text += " Trace: " + *trace + ".";
  return ServiceError::status(std::move(text), static_cast<std::uint16_t>(status));
}

std::expected<std::string, ServiceError> string_field(const json::Json& value, std::string_view key,
                                                      std::size_t max_chars) {
  const auto contract = std::unexpected(ServiceError::text(ApiFailure::ContractExceeded));
  if (!value.is_object()) return contract;
  const auto member = json::string_member(value, key);
  // The limit counts characters, not bytes: "é" is two bytes but counts once.
  if (!member || text::count_scalars(*member) > max_chars) return contract;
  return std::string(*member);
}

}  // namespace orv::api
