/*
 * Feeds literal documents to the JSON layer and checks both directions: which texts parse and with
 * which error, and what bytes are written back. The writers are checked against each other, append
 * against dump, and accepted texts against the library's own parser. The remaining tests pin the
 * nesting limit, the sorting of numbers into kinds, member order and lookups that find nothing.
 */
#include "base/json.h"

#include <gtest/gtest.h>

using orv::json::Json;
using orv::json::ParseError;
namespace json = orv::json;

TEST(Json, ParseOneWholeDocument) {
  struct Row {
    std::string text;
    std::optional<ParseError> error;
  };
  // An empty error means the text must parse. White space around the document is fine, but a
  // second value or stray character after it is a syntax error. Bad UTF-8 has its own error, while
  // a lone surrogate escape, being plain ASCII in the text, counts as syntax.
  const std::vector<Row> rows = {
      {"{}", std::nullopt},
      {" \t\r\n[1,2]\n ", std::nullopt},
      {"\"text\"", std::nullopt},
      {"", ParseError::Syntax},
      {"   ", ParseError::Syntax},
      {"{} {}", ParseError::Syntax},
      {"{}x", ParseError::Syntax},
      {"\xEF\xBB\xBF{}", ParseError::Syntax},  // byte order mark
      {"\f{}", ParseError::Syntax},            // not JSON white space
      {"// c\n{}", ParseError::Syntax},        // no comments
      {"{\"a\":\"\xFF\"}", ParseError::InvalidUtf8},
      {"\"\\ud800\"", ParseError::Syntax},  // lone surrogate escape
      {"[1,]", ParseError::Syntax},
  };
  for (const auto& r : rows) {
    const auto result = json::parse(r.text);
    if (r.error) {
      ASSERT_FALSE(result.has_value()) << r.text;
      EXPECT_EQ(result.error(), *r.error) << r.text;
    } else {
      EXPECT_TRUE(result.has_value()) << r.text;
    }
  }
}

TEST(Json, ReadsDocumentsAsTheLibraryDoes) {
  for (const char* text :
       {R"({"a":[1,{"b":[[],{}],"c":null}],"d":-2,"e":2.5e-3,"f":"x\u00e9","g":true,"h":false})", "[[[[1]],2],[3]]",
        R"([{"k":1},{"k":2},[{"k":3}]])", "18446744073709551615", "-9223372036854775808", "\"\\\"\"", "{}"}) {
    // The duplicate check is on, so this also shows that it leaves the parsed value unchanged. The
    // third text repeats "k" in sibling objects, which is allowed because keys only clash within
    // one object.
    const auto ours = json::parse(text, {.reject_duplicate_keys = true});
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(*ours, Json::parse(text)) << text;
  }
  // 1e999 and 1e400 are well-formed numbers but exceed the range of a double; they are refused as
  // syntax errors, not read as infinity.
  for (const char* text : {"1e999", "-1e999", "[1e400]", "{\"a\":}", "[", "{\"a\" 1}"}) {
    const auto result = json::parse(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), ParseError::Syntax) << text;
  }
}

TEST(Json, QuotedTextIsWrittenAsDumpWritesIt) {
  for (const std::string& text :
       {std::string(), std::string("plain"), std::string("q\"b\\s/"), std::string("\b\f\n\r\t"),
        std::string("\x01\x1f\x7f", 3), std::string(1, '\0'), std::string("\xC3\xA9\xF0\x9F\x98\x80")}) {
    std::string quoted;
    json::append_quoted(quoted, text);
    EXPECT_EQ(quoted, json::dump(Json(text)));
  }
  // Plain runs are passed over eight bytes at a time: every character that needs escaping is
  // still found at every place in and across those words, at the very end of a word and of the
  // text, and beside bytes of 0x80 and above.
  for (std::size_t at = 0; at <= 19; ++at) {
    for (const char special : {'"', '\\', '\n', '\x1f', '\0', '\x01'}) {
      for (const std::string& text :
           {std::string(at, 'a') + special, std::string(at, 'a') + special + std::string(19 - at, 'b'),
            "\xC3\xA9" + std::string(at, '~') + special + "\xE2\x82\xAC\x7f" + std::string(19 - at, ' ')}) {
        std::string quoted;
        json::append_quoted(quoted, text);
        EXPECT_EQ(quoted, json::dump(Json(text))) << at << " " << static_cast<int>(special);
      }
    }
  }
}

TEST(Json, AppendStrictWritesWhatDumpStrictWrites) {
  const auto parsed = json::parse(
      R"({"z":[1,-2,18446744073709551615,-9223372036854775808,0.5,1e2,-0.0,1.5e300],"a":{"q\"k":"v\u0001\n\/"},)"
      R"("e":{},"l":[],"t":true,"f":false,"n":null,"u":"\u00e9\ud83d\ude00\u007f"})");
  ASSERT_TRUE(parsed);
  for (const Json& value : {*parsed, Json(nullptr), Json(-7), Json(3.25), Json("plain"), Json::array(), Json::object(),
                            Json{{"b", 1}, {"a", Json::array({Json::object(), "x"})}}}) {
    // The prefix shows that the function appends and leaves what the string already held.
    std::string out = "prefix:";
    json::append_strict(out, value);
    EXPECT_EQ(out, "prefix:" + json::dump_strict(value));
  }
  // Text that is not UTF-8, as a value or as a key, fails both ways.
  for (const Json& bad :
       {Json(std::string("\xC3")), Json{{std::string("\xFF"), 1}}, Json::array({std::string("a\x80")})}) {
    // A failed append must leave the output as it was. In the array case the bad byte comes after
    // an opening bracket and a good letter, and neither may remain in the string.
    std::string out = "kept";
    EXPECT_ANY_THROW(json::append_strict(out, bad));
    EXPECT_EQ(out, "kept");
    EXPECT_ANY_THROW(json::dump_strict(bad));
  }
}

TEST(Json, RepeatedKeysAtAnyDepth) {
  // The accepted text has "a" four times, each in a different object. The refused ones repeat a
  // key within one object, at the top, one level down and inside nested arrays.
  const json::ParseOptions strict{.reject_duplicate_keys = true};
  EXPECT_TRUE(json::parse(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", strict));
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"a":1,"a":2}})", R"([[{"k":1,"k":1}]])"}) {
    const auto result = json::parse(text, strict);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), ParseError::DuplicateKey) << text;
    EXPECT_TRUE(json::parse(text)) << "without the check the last value wins: " << text;
  }
}

TEST(Json, DeepNestingIsRefusedNotCrashed) {
  // At 100000 levels, a parser that recursed without a limit could exhaust the stack. The limit
  // itself is exact: 512 open brackets parse and 513 do not.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto result = json::parse(deep);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ParseError::TooDeep);
  const std::string ok = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(json::parse(ok));
  const std::string over = std::string(513, '[') + std::string(513, ']');
  EXPECT_EQ(json::parse(over).error(), ParseError::TooDeep);
}

TEST(Json, NumberKinds) {
  struct Row {
    std::string text;
    bool u64;
    bool i64;
    bool fraction;
  };
  // The kinds overlap: 3 fits both integer types, while -1 is signed only and 18446744073709551615
  // (2^64 - 1) unsigned only. One more, 2^64, fits neither and is held as a floating-point number,
  // so it counts as a fraction although it has no decimal point. 3.0 and 1e2 are fractions by
  // their spelling, whole as their values are.
  const std::vector<Row> rows = {
      {"0", true, true, false},
      {"3", true, true, false},
      {"3.0", false, false, true},
      {"1e2", false, false, true},
      {"-1", false, true, false},
      {"18446744073709551615", true, false, false},
      {"18446744073709551616", false, false, true},
      {"9223372036854775807", true, true, false},
      {"-9223372036854775808", false, true, false},
      {"\"3\"", false, false, false},
  };
  for (const auto& r : rows) {
    const auto v = json::parse(r.text);
    ASSERT_TRUE(v) << r.text;
    EXPECT_EQ(json::is_u64(*v), r.u64) << r.text;
    EXPECT_EQ(json::is_i64(*v), r.i64) << r.text;
    EXPECT_EQ(json::is_fraction(*v), r.fraction) << r.text;
  }
}

TEST(Json, CompactDumpSortsMembersByBytes) {
  const auto v = json::parse(R"({ "b": 1, "a": {"z": true, "Z": null, "é": 0.5, "a b": "x\ny"}, "B": [1, 2.5e0] })");
  ASSERT_TRUE(v);
  // Byte order puts "B" (0x42) before "a" (0x61), and within "a" gives "Z", "a b", "z", then "é",
  // whose first byte is 0xC3. 2.5e0 comes back as 2.5, since the number's spelling is not kept.
  EXPECT_EQ(json::dump(*v), R"({"B":[1,2.5],"a":{"Z":null,"a b":"x\ny","z":true,"é":0.5},"b":1})");
}

TEST(Json, MemberLookup) {
  const auto v = *json::parse(R"({"s":"text","n":1})");
  // A member of another type, a missing member and a value that is not an object all give an empty
  // result rather than throw.
  EXPECT_EQ(json::string_member(v, "s"), "text");
  EXPECT_FALSE(json::string_member(v, "n"));
  EXPECT_FALSE(json::string_member(v, "missing"));
  EXPECT_FALSE(json::string_member(Json::array(), "s"));
  EXPECT_NE(json::member(v, "n"), nullptr);
}
