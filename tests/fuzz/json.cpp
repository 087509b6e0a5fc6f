// The bounded JSON parse: with and without the duplicate check and with a small depth, and what it
// accepts is written back as text that parses to the same value.
#include "base/json.h"
#include "fuzz_support.h"

namespace {

// The largest JSON body the program reads: the Work host's 16 MiB answers.
constexpr std::size_t kMaxInput = 16 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view in = fuzz::text(data, size);
  namespace json = orv::json;

  const auto plain = json::parse(in);
  const auto strict = json::parse(in, {.reject_duplicate_keys = true});
  const auto shallow = json::parse(in, {.max_depth = 3});
  if (strict) fuzz::require(plain && *plain == *strict, "a document without duplicate keys parses the same either way");
  if (shallow) fuzz::require(plain && *plain == *shallow, "a shallow document parses the same at any depth limit");
  if (!plain) {
    fuzz::require(!strict && !shallow, "a refused document is refused with any options");
    return 0;
  }
  const std::string written = json::dump(*plain);
  const auto again = json::parse(written);
  fuzz::require(again.has_value(), "written JSON parses");
  fuzz::require(*again == *plain, "written JSON parses to the same value");
  fuzz::require(json::dump(*again) == written, "writing is stable");
  std::string appended = "{";
  json::append_strict(appended, *plain);
  fuzz::require(appended == "{" + json::dump_strict(*plain), "appended strict text is the strict text");

  // The number classes agree with each other.
  if (plain->is_number()) {
    fuzz::require(json::is_fraction(*plain) != (json::is_u64(*plain) || json::is_i64(*plain)),
                  "a number is an integer or a fraction");
  }
  if (!plain->is_object()) return 0;
  for (const auto& [key, value] : plain->items()) {
    fuzz::require(json::member(*plain, key) != nullptr, "every member is found by its key");
    if (value.is_string()) fuzz::require(json::string_member(*plain, key).has_value(), "a string member reads");
  }
  return 0;
}
