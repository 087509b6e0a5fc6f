#include "protocol/message_rules.h"

#include "base/text.h"
#include "base/uuid.h"
#include "protocol/failure.h"

namespace orv::protocol {
namespace {

bool is_forbidden_control(char32_t c) { return (c < 32 && c != 9 && c != 10 && c != 13) || (c >= 127 && c <= 159); }

}  // namespace

std::expected<std::string, api::ServiceError> parse_reference(std::string_view text) {
  if (text.size() != 36 || !is_conversation_reference(text))
    return std::unexpected(error(ProtocolFailure::InvalidReference));
  return std::string(text);
}

std::expected<std::string, api::ServiceError> check_message_text(std::string_view text) {
  // 1. Trimmed.  2. 1 to 16384 bytes.
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxMessageBytes)
    return std::unexpected(error(ProtocolFailure::WriteMessage));
  // 3. No control character but tab, line feed and carriage return; bytes that are not UTF-8 are
  // refused the same way.
  if (!text::is_valid_utf8(trimmed)) return std::unexpected(error(ProtocolFailure::InvalidCharacter));
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const auto c = text::decode_utf8(trimmed, pos);
    if (!c || is_forbidden_control(*c)) return std::unexpected(error(ProtocolFailure::InvalidCharacter));
  }
  return std::string(trimmed);
}

}  // namespace orv::protocol
