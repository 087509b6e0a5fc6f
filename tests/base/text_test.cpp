#include "base/text.h"
#include "base/utf16.h"

#include <gtest/gtest.h>

using namespace orv::text;

TEST(Text, Utf8Validation) {
  struct Row {
    std::string bytes;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3", false},              // truncated
      {"\x80", false},              // lone continuation
      {"ok\xFFok", false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& r : rows) EXPECT_EQ(is_valid_utf8(r.bytes), r.valid) << r.bytes;
  // Long ASCII runs are checked eight bytes at a time: a bad or multi-byte sequence is found at
  // every place in and across those words, and at the end of the text.
  for (std::size_t at = 0; at <= 20; ++at) {
    for (const auto& [inner, valid] : std::vector<std::pair<std::string, bool>>{
             {"\xFF", false}, {"\x80", false}, {"\xC3", false}, {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}}) {
      const std::string text = std::string(at, 'a') + inner + std::string(20 - at, 'b');
      EXPECT_EQ(is_valid_utf8(text), valid) << at;
      EXPECT_EQ(is_valid_utf8(std::string(at, 'a') + inner), valid) << at;
    }
  }
}

TEST(Text, WhiteSpaceSetIsExact) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                       0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const std::vector<char32_t> not_white = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,
                                           0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001, 'a'};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<int>(c);
  for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<int>(c);
}

TEST(Text, TrimAndContains) {
  struct Row {
    std::string in;
    std::string trimmed;
    bool contains;
  };
  const std::vector<Row> rows = {
      {"", "", false},
      {"abc", "abc", false},
      {"  abc\r\n", "abc", true},
      {"\xE3\x80\x80x y\xC2\xA0", "x y", true},   // ideographic space, NBSP
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", false},  // zero-width space is not White_Space
      {"\t\n\v\f\r ", "", true},
      {" \xFF ", "\xFF", true},  // ill-formed bytes stay
  };
  for (const auto& r : rows) {
    EXPECT_EQ(trim_white_space(r.in), r.trimmed) << r.in;
    EXPECT_EQ(contains_white_space(r.in), r.contains) << r.in;
  }
}

TEST(Text, ScalarCountsAndPrefixes) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(count_scalars(s), 5u);
  EXPECT_EQ(first_scalars(s, 0), "");
  EXPECT_EQ(first_scalars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(first_scalars(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(first_scalars(s, 99), s);
}

TEST(Text, AsciiHelpers) {
  EXPECT_EQ(ascii_lower("MiXeD-\xC3\x89"), "mixed-\xC3\x89");  // only ASCII changes
  EXPECT_TRUE(is_ascii_hex("0123456789abcdefABCDEF"));
  EXPECT_FALSE(is_ascii_hex(""));
  EXPECT_FALSE(is_ascii_hex("12g"));
  EXPECT_TRUE(is_lower_hex("deadbeef"));
  EXPECT_FALSE(is_lower_hex("DEADBEEF"));
  EXPECT_EQ(to_valid_utf8("a\xFFz"), "a\xEF\xBF\xBDz");
}

TEST(Text, TrimEndOnly) {
  EXPECT_EQ(trim_white_space_end(": attached \r\n"), ": attached");
  EXPECT_EQ(trim_white_space_end(" : attached"), " : attached");
  EXPECT_EQ(trim_white_space_end("x\xE2\x80\x83"), "x");  // em space
  EXPECT_EQ(trim_white_space_end(""), "");
}

TEST(Utf16, BothWaysAndUnpairedSurrogates) {
  struct Row {
    std::u16string utf16;
    std::optional<std::string> utf8;  // none: not Unicode text
  };
  const std::vector<Row> rows = {
      {u"", ""},
      {u"C:\\Users\\me", "C:\\Users\\me"},
      {u"Zo\u00eb \u4e2d", "Zo\xC3\xAB \xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(1, char16_t(0xD800)), std::nullopt},                 // high alone
      {std::u16string(1, char16_t(0xDC00)), std::nullopt},                 // low alone
      {u"a" + std::u16string(1, char16_t(0xD83D)), std::nullopt},          // high at the end
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, std::nullopt},  // the pair reversed
  };
  for (const auto& r : rows) {
    EXPECT_EQ(orv::text::is_valid_utf16(r.utf16), r.utf8.has_value()) << r.utf16.size();
    EXPECT_EQ(orv::text::utf16_to_utf8(r.utf16), r.utf8) << r.utf16.size();
    if (r.utf8) {
      EXPECT_EQ(orv::text::utf8_to_utf16(*r.utf8), r.utf16);
    }
  }
  // Ill-formed UTF-8 has no UTF-16 form.
  for (const std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8"})
    EXPECT_EQ(orv::text::utf8_to_utf16(bad), std::nullopt);
}
