// JSON reading and writing on nlohmann::json, with the bounds and checks the program relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orv::json {

using Json = nlohmann::json;

enum class ParseError {
  InvalidUtf8,   // the bytes are not UTF-8
  Syntax,        // not exactly one JSON document surrounded by JSON white space
  DuplicateKey,  // an object repeats a key (only when asked to check)
  TooDeep,       // nesting beyond the depth limit
};

struct ParseOptions {
  bool reject_duplicate_keys = false;
  // Arrays and objects nested deeper than this are refused, so that nothing recursive
  // (writing, redaction, checks) can exhaust the stack on hostile input.
  std::size_t max_depth = 512;
};

// Parses one whole document from bytes that the caller has already bounded.
std::expected<Json, ParseError> parse(std::string_view bytes, ParseOptions options = {});

// Compact text, object members in ascending byte order of their keys.
std::string dump(const Json& value);
// The same, but text that is not UTF-8 is a failure (an exception), never replaced silently: for
// what is sent or stored, where a changed character would be a changed request or item.
std::string dump_strict(const Json& value);

// Appends a string known to be UTF-8 as a JSON string, written as dump() writes it.
void append_quoted(std::string& out, std::string_view utf8);
// The same for any text, as dump_strict() writes a string: text that is not UTF-8 is a failure (an
// exception, though not the library's), and nothing is appended.
void append_quoted_strict(std::string& out, std::string_view text);
// Appends the text dump_strict() gives, without a string of its own. Text that is not UTF-8 is a
// failure here too (an exception, though not the library's), and leaves `out` as it was.
void append_strict(std::string& out, const Json& value);

// How the number was written: an integer that fits an unsigned 64-bit value...
bool is_u64(const Json& value);
// ...an integer that fits a signed 64-bit value...
bool is_i64(const Json& value);
// ...or a number written with a fraction or exponent (or too large for an integer).
bool is_fraction(const Json& value);

// The member `key` of an object, when the value is an object that has it.
const Json* member(const Json& value, std::string_view key);
Json* member(Json& value, std::string_view key);
// The member as a string, when it is one.
std::optional<std::string_view> string_member(const Json& value, std::string_view key);

}  // namespace orv::json
