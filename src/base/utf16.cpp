/*
 * Converts text one code point at a time and stops at the first malformed sequence, so a caller
 * gets the whole result or nothing. Both directions and the validity check share one pairing rule:
 * a high surrogate must be followed directly by a low one.
 */
#include "base/utf16.h"

#include "base/text.h"

namespace orv::text {
namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: one to three bytes become one unit, and four bytes become two.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // The loop has no step of its own; it relies on decode_utf8 moving pos forward.
    const auto scalar = decode_utf8(utf8, pos);
    if (!scalar) return std::nullopt;
    if (*scalar < 0x10000) {
      out.push_back(static_cast<char16_t>(*scalar));
    } else {
      // For U+1F600, v is 0xF600: the upper ten bits give 0xD83D and the lower ten 0xDE00.
      const char32_t v = *scalar - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    if (is_high(c)) {
      // The bounds test comes first, so a high surrogate at the very end is refused without
      // reading past it.
      if (i + 1 >= utf16.size() || !is_low(utf16[i + 1])) return std::nullopt;
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (is_low(c)) {
      return std::nullopt;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

bool is_valid_utf16(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    if (is_high(utf16[i])) {
      if (i + 1 >= utf16.size() || !is_low(utf16[i + 1])) return false;
      ++i;
    } else if (is_low(utf16[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace orv::text
