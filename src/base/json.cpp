#include "base/json.h"

#include <set>
#include <vector>

#include "base/text.h"

namespace orv::json {
namespace {

struct Refused {
  ParseError error;
};

}  // namespace

std::expected<Json, ParseError> parse(std::string_view bytes, ParseOptions options) {
  if (!text::is_valid_utf8(bytes)) return std::unexpected(ParseError::InvalidUtf8);
  // A byte order mark is not JSON white space; the library would skip it silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(ParseError::Syntax);

  // A repeated key leaves an object with fewer members than keys were read for it: counting is
  // enough, with no copy of any key.
  std::vector<std::size_t> keys;
  const bool check_keys = options.reject_duplicate_keys;
  const auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (static_cast<std::size_t>(depth) >= options.max_depth) throw Refused{ParseError::TooDeep};
        if (check_keys && event == Json::parse_event_t::object_start) keys.push_back(0);
        break;
      case Json::parse_event_t::object_end:
        if (check_keys) {
          if (parsed.size() != keys.back()) throw Refused{ParseError::DuplicateKey};
          keys.pop_back();
        }
        break;
      case Json::parse_event_t::key:
        if (check_keys) ++keys.back();
        break;
      default: break;
    }
    return true;
  };

  try {
    Json value = Json::parse(bytes.begin(), bytes.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    return value;
  } catch (const Refused& refused) {
    return std::unexpected(refused.error);
  } catch (const Json::exception&) {
    return std::unexpected(ParseError::Syntax);
  }
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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

std::optional<std::string_view> string_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_ref<const std::string&>());
}

}  // namespace orv::json
