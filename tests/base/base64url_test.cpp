#include "base/base64url.h"

#include <gtest/gtest.h>

using namespace orv;

TEST(Base64Url, DecodesWithAndWithoutPadding) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Row> rows = {
      {"", ""},
      {"Zg", "f"},
      {"Zg==", "f"},
      {"Zm8", "fo"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"-_-_", "\xFB\xFF\xBF"},
      {"+/+/", std::nullopt},  // the standard alphabet is not URL-safe
      {"Zg=", std::nullopt},   // padding must complete the group
      {"Z", std::nullopt},     // one leftover character cannot be data
      {"Zm9v=", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zg===", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(base64url_decode(r.in), r.out) << r.in;
}
