// Text helpers over UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the scalar value at `pos` of valid-or-not UTF-8, advancing `pos` past it.
// Returns nothing (and advances one byte) for an ill-formed sequence.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space characters from both ends. Ill-formed bytes are never trimmed.
std::string_view trim_white_space(std::string_view s);

// Removes White_Space characters from the end only.
std::string_view trim_white_space_end(std::string_view s);

// True when any White_Space character occurs anywhere in `s`.
bool contains_white_space(std::string_view s);

// Number of Unicode scalar values in valid UTF-8 (an ill-formed byte counts as one).
std::size_t count_scalars(std::string_view s);

// The longest prefix holding at most `n` scalar values.
std::string_view first_scalars(std::string_view s, std::size_t n);

// Replaces ill-formed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool is_ascii_hex_digit(char c);
// True for a non-empty string of ASCII hexadecimal digits.
bool is_ascii_hex(std::string_view s);
// True for a non-empty string of ASCII hexadecimal digits where every letter is lower case.
bool is_lower_hex(std::string_view s);

}  // namespace orv::text
