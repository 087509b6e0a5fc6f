#include "base/json.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/text.h"

namespace orv::json {
namespace {

struct Refused {
  ParseError error;
};

// Builds the document from the parser's events, as the library's own reader does, with the depth
// bound and the check for repeated keys on the way. A repeated key leaves an object with fewer
// members than keys were read for it: counting is enough, with no copy of any key.
class DomBuilder {
 public:
  DomBuilder(Json& root, const ParseOptions& options) : root_(root), options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }

  bool start_object(std::size_t) {
    open(Json::value_t::object);
    if (options_.reject_duplicate_keys) keys_.push_back(0);
    return true;
  }
  bool key(Json::string_t& k) {
    if (options_.reject_duplicate_keys) ++keys_.back();
    // A repeated key lands on the member already there; the count finds it at the object's end.
    slot_ = &stack_.back()->get_ref<Json::object_t&>().try_emplace(std::move(k)).first->second;
    return true;
  }
  bool end_object() {
    if (options_.reject_duplicate_keys) {
      if (stack_.back()->size() != keys_.back()) throw Refused{ParseError::DuplicateKey};
      keys_.pop_back();
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open(Json::value_t::array);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& array = top.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  void open(Json::value_t type) {
    if (stack_.size() >= options_.max_depth) throw Refused{ParseError::TooDeep};
    stack_.push_back(place(Json(type)));
  }

  Json& root_;
  const ParseOptions& options_;
  std::vector<Json*> stack_;       // the open arrays and objects, innermost last
  std::vector<std::size_t> keys_;  // keys read so far in each open object
  Json* slot_ = nullptr;           // the member the next value of the innermost object goes to
};

void write_strict(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted_strict(out, key);
        out.push_back(':');
        write_strict(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_strict(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: append_quoted_strict(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
    case Json::value_t::null: out.append("null"); return;
    case Json::value_t::number_unsigned: out.append(std::to_string(value.get<std::uint64_t>())); return;
    case Json::value_t::number_integer: out.append(std::to_string(value.get<std::int64_t>())); return;
    default:
      // Fractions (the library's own shortest form) and anything rarer: as the library writes them.
      out.append(dump_strict(value));
      return;
  }
}

// Whether any of the eight bytes at `at` is a control character, '"' or '\\': the usual tests for
// a zero byte and for a byte below a bound, applied to the whole word (exact as yes or no).
bool needs_escape(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  const auto has_zero = [&](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool below_space = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
  return below_space || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

}  // namespace

std::expected<Json, ParseError> parse(std::string_view bytes, ParseOptions options) {
  if (!text::is_valid_utf8(bytes)) return std::unexpected(ParseError::InvalidUtf8);
  // A byte order mark is not JSON white space; the library would skip it silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(ParseError::Syntax);

  Json root;
  DomBuilder builder(root, options);
  try {
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false))
      return std::unexpected(ParseError::Syntax);
  } catch (const Refused& refused) {
    return std::unexpected(refused.error);
  } catch (const Json::exception&) {
    return std::unexpected(ParseError::Syntax);
  }
  return root;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void append_quoted(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Runs of characters that stand as they are go in whole; only the escaped ones one by one.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Eight bytes at a time while none of them needs escaping.
    while (i + 8 <= utf8.size() && !needs_escape(utf8.data() + i)) i += 8;
    if (i == utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
  out.push_back('"');
}

void append_quoted_strict(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) throw std::invalid_argument("a JSON string that is not UTF-8");
  append_quoted(out, text);
}

void append_strict(std::string& out, const Json& value) {
  const std::size_t before = out.size();
  try {
    write_strict(out, value);
  } catch (...) {
    out.resize(before);  // nothing of a failed value stays
    throw;
  }
}

std::string dump_strict(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

bool is_u64(const Json& value) {
  // Parsed text stores every non-negative integer as unsigned; values built in code may be signed.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool is_i64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return value.is_number_integer();
}

bool is_fraction(const Json& value) { return value.is_number_float(); }

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json* member(Json& value, std::string_view key) {
  return const_cast<Json*>(member(static_cast<const Json&>(value), key));
}

std::optional<std::string_view> string_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_ref<const std::string&>());
}

}  // namespace orv::json
