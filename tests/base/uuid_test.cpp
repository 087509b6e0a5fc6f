#include "base/uuid.h"

#include <gtest/gtest.h>

using namespace orv;

TEST(Uuid, VersionFourFromRandomBytes) {
  std::array<std::uint8_t, 16> bytes;
  bytes.fill(0xFF);
  EXPECT_EQ(uuid_v4_from_bytes(bytes).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  bytes.fill(0x00);
  EXPECT_EQ(uuid_v4_from_bytes(bytes).to_string(), "00000000-0000-4000-8000-000000000000");
  EXPECT_TRUE(is_conversation_reference(uuid_v4_from_bytes(bytes).to_string()));
}

TEST(Uuid, ParsesOnlyTheCanonicalForm) {
  struct Row {
    std::string text;
    std::optional<std::string> canonical;
  };
  const std::vector<Row> rows = {
      {"123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"{123e4567-e89b-12d3-a456-426614174000}", std::nullopt},
      {"urn:uuid:123e4567-e89b-12d3-a456-426614174000", std::nullopt},
      {"123e4567e89b12d3a456426614174000", std::nullopt},
      {"123e4567-e89b-12d3-a456-42661417400", std::nullopt},
      {"123e4567-e89b-12d3-a456-4266141740000", std::nullopt},
      {"123e4567+e89b-12d3-a456-426614174000", std::nullopt},
      {"123e4567-e89b-12d3-a456-42661417400g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto id = parse_uuid(r.text);
    ASSERT_EQ(id.has_value(), r.canonical.has_value()) << r.text;
    if (id) {
      EXPECT_EQ(id->to_string(), *r.canonical);
    }
  }
}

TEST(Uuid, ConversationReferenceIsStrict) {
  struct Row {
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},  {"0f8fad5b-d9cb-469f-8165-70867728950e", true},
      {"0f8fad5b-d9cb-469f-9165-70867728950e", true},  {"0f8fad5b-d9cb-469f-b165-70867728950e", true},
      {"0f8fad5b-d9cb-469f-c165-70867728950e", false},  // variant
      {"0f8fad5b-d9cb-369f-a165-70867728950e", false},  // version
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},  // upper case
      {"0f8fad5bd9cb469fa16570867728950e", false},     {"0f8fad5b-d9cb-469f-a165-70867728950", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_conversation_reference(r.text), r.ok) << r.text;
}
