/*
 * Draws 16 random bytes 64 times and expects no value to repeat.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

TEST(Random, BytesDiffer) {
  std::set<std::array<std::uint8_t, 16>> seen;
  for (int i = 0; i < 64; ++i) seen.insert(orv::platform::random_bytes<16>());
  EXPECT_EQ(seen.size(), 64u);
}
