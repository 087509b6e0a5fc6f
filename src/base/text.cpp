/*
 * Decodes, checks, trims and repairs UTF-8 held in byte strings. The scanning functions share
 * decode_utf8, which moves the caller's position forward by at least one byte whether or not it
 * succeeds, so their loops end on any input. Trimming and prefix functions return views into the
 * caller's bytes, which must outlive them. The ASCII helpers work on single bytes and ignore the
 * locale.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace orv::text {

// The caller must pass a position inside the string, as the first byte is read unchecked. E2 82 AC
// starts with 2, becomes 0x82 and then 0x20AC, and the position moves by three.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, so they are refused along with stray continuation
  // bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (pos + len > s.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot exclude E0 80 80 (overlong), ED A0 80 (a surrogate) or F4 90 80 80
  // (past the last scalar).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  const std::size_t n = s.size();
  while (pos < n) {
    // ASCII runs eight bytes at a time: none of them has its top bit set.
    if (pos + 8 <= n) {
      std::uint64_t word;
      // Copying avoids an unaligned read, and the test gives the same answer in either byte order.
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!decode_utf8(s, pos)) return false;
  }
  return true;
}

// Surrogates and values past U+10FFFF are not checked for, so callers must pass a scalar value.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  // The controls U+001C to U+001F do not count as white space, unlike tab to carriage return.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Start of the scalar that ends just before `end`, if the bytes there are well formed.
std::optional<std::size_t> previous_scalar_start(std::string_view s, std::size_t end) {
  // Steps back over continuation bytes to a lead byte, four bytes at most. The decode must finish
  // exactly at the end, or a stray byte after a letter would be taken as part of it.
  std::size_t start = end;
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
      std::size_t pos = start;
      if (decode_utf8(s, pos) && pos == end) return start;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view trim_white_space_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto start = previous_scalar_start(s, end);
    if (!start) break;
    std::size_t pos = *start;
    const auto c = decode_utf8(s, pos);
    if (!c || !is_white_space(*c)) break;
    end = *start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    const auto c = decode_utf8(s, pos);
    if (!c || !is_white_space(*c)) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto start = previous_scalar_start(s, end);
    // Keeps the backward scan from crossing into what the forward scan removed.
    if (!start || *start < begin) break;
    std::size_t pos = *start;
    const auto c = decode_utf8(s, pos);
    if (!c || !is_white_space(*c)) break;
    end = *start;
  }
  return s.substr(begin, end - begin);
}

bool contains_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = decode_utf8(s, pos);
    // An ill-formed byte is skipped rather than ending the search.
    if (c && is_white_space(*c)) return true;
  }
  return false;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    decode_utf8(s, pos);
    ++count;
  }
  return count;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // The cut falls on a decoded boundary, so no character is split.
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) decode_utf8(s, pos);
  return s.substr(0, pos);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (decode_utf8(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      // One replacement per refused byte: a cut-off E2 82 gives two, so the result can outgrow the
      // reserved size.
      append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_ascii_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_hex_digit(c)) return false;
  return true;
}

bool is_lower_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace orv::text
