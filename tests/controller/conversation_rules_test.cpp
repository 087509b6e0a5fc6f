// The rules of conversations that need no service.
#include <gtest/gtest.h>

#include <set>

#include "controller/conversation.h"

using namespace orv::controller;

TEST(NewReference, LowerCaseVersionFourFromTheRandomSource) {
  std::set<std::string> seen;
  for (int i = 0; i < 256; ++i) {
    const std::string ref = new_reference();
    ASSERT_EQ(ref.size(), 36u) << ref;
    for (std::size_t at = 0; at < ref.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(ref[at], '-') << ref;
      } else {
        ASSERT_TRUE((ref[at] >= '0' && ref[at] <= '9') || (ref[at] >= 'a' && ref[at] <= 'f')) << ref;
      }
    }
    EXPECT_EQ(ref[14], '4') << ref;                                   // version 4
    EXPECT_NE(std::string("89ab").find(ref[19]), std::string::npos);  // RFC 4122 variant
    EXPECT_EQ(parse_reference(ref).value(), ref);
    seen.insert(ref);
  }
  EXPECT_EQ(seen.size(), 256u);
}
