/*
 * Converts between 16 raw bytes and hyphenated hexadecimal text, and stamps random bytes as
 * version 4. parse_uuid takes either letter case and any version, while is_conversation_reference
 * accepts only what to_string gives for a version-4 value.
 */
#include "base/uuid.h"

#include "base/text.h"

namespace orv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // These are byte indexes, not text positions: four bytes make eight digits, so the first
    // hyphen lands at text position 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

Uuid uuid_v4_from_bytes(const std::array<std::uint8_t, 16>& random) {
  Uuid id{random};
  // Keeps the low four random bits, so 0xFF becomes 0x4F and the digit at text position 14 is '4'.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  // Fixes the top two bits to 10, so 0xFF becomes 0xBF and the digit at position 19 is 8, 9, a or
  // b.
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    // i + 1 stays inside the text and never skips a hyphen, because every digit group has an even
    // length.
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

bool is_conversation_reference(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (is_hyphen_position(i)) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace orv
