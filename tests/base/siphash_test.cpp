#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>

using namespace orv;

// Vectors from CPython 3.11, which hashes bytes with SipHash-1-3 and, with PYTHONHASHSEED=0,
// zero keys: PYTHONHASHSEED=0 python3 -c "print(hash(b'abc'))" (signed 64-bit output).
TEST(SipHash13, MatchesIndependentImplementation) {
  std::string all64;
  for (int i = 0; i < 64; ++i) all64.push_back(static_cast<char>(i));
  struct Row {
    std::string bytes;
    std::int64_t expected;
  };
  const std::vector<Row> rows = {
      {"a", 4644417185603328019LL},
      {"abc", -4594863902769663758LL},
      {"abcdefgh", 4574395652268504554LL},
      {"abcdefghi", -532774252720507163LL},
      {"The quick brown fox jumps over the lazy dog", -8217249817990249186LL},
      {all64, 8493894268803903686LL},
      {std::string(15, '\xFF'), 6209295172102161711LL},
      {std::string("{\"seq\":1}\xFF"), -5805198401387692121LL},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<std::int64_t>(siphash13(0, 0, r.bytes)), r.expected) << r.bytes;
    // Feeding the same bytes in odd pieces gives the same digest.
    SipHasher13 h(0, 0);
    for (std::size_t i = 0; i < r.bytes.size(); i += 3) h.write(std::string_view(r.bytes).substr(i, 3));
    EXPECT_EQ(static_cast<std::int64_t>(h.finish()), r.expected) << r.bytes;
  }
}

TEST(SipHash13, KeysMatter) {
  EXPECT_NE(siphash13(0, 0, "abc"), siphash13(1, 0, "abc"));
  EXPECT_NE(siphash13(0, 0, "abc"), siphash13(0, 1, "abc"));
}
