// The sign-in record's rules: tokens, expiry, addresses and item names.
#include <gtest/gtest.h>

#include "session/auth_session.h"
#include "session/secure_store.h"

using namespace orv::session;
using orv::json::Json;

TEST(TokenField, NonEmptyWithoutWhiteSpaceOrControls) {
  const std::string invalid = "The sign-in session is invalid.";
  struct Row {
    Json value;
    std::optional<std::string> failure;
  };
  // Two messages share the refusals: a token that is not a string or is longer than 16384 bytes
  // exceeds the contract, while one that is empty or holds white space or a control character
  // makes the session invalid. White space means Unicode's, not just ASCII's, and it is refused at
  // the ends too, not trimmed away.
  const std::vector<Row> rows = {
      {"abc.def-ghi_123", std::nullopt},
      {std::string(16384, 't'), std::nullopt},
      {std::string(16385, 't'), "The response exceeded its contract."},
      {"", invalid},
      {"   ", invalid},
      {"abc def", invalid},
      {"abc\tdef", invalid},
      {" abc", invalid},
      {"abc\u00a0def", invalid},  // no-break space
      {"abc\u2028def", invalid},  // line separator
      {"abc\u0085def", invalid},  // next line
      {"abc\x01"
       "def",
       invalid},  // a control character that is not white space
      {5, "The response exceeded its contract."},
  };
  for (const auto& r : rows) {
    const auto result = token_field(Json{{"token", r.value}}, "token");
    if (r.failure) {
      // ASSERT rather than EXPECT, since the next line reads the error, which a result holding a
      // value does not have.
      ASSERT_FALSE(result.has_value()) << r.value.dump().substr(0, 40);
      EXPECT_EQ(result.error().display_text(), *r.failure);
    } else {
      EXPECT_TRUE(result.has_value()) << r.value.dump().substr(0, 40);
    }
  }
}

TEST(SessionExpiry, NowToSevenDays) {
  const std::int64_t now = 1'800'000'000;
  struct Row {
    Json response;
    std::optional<std::int64_t> expiry;
  };
  // An expiry must lie after now and at most 604800 seconds (7 x 24 x 3600) ahead. expires_at is
  // used when it is a whole number that fits; otherwise now + expires_in is, with 0 standing in
  // for a missing or unusable expires_in. So 3600.5 with an expires_in of 60 gives now + 60, and
  // an empty object gives now + 0, which is refused. 18446744073709551615 is the largest unsigned
  // 64-bit value and does not fit a signed one.
  const std::vector<Row> rows = {
      {{{"expires_at", now + 3600}}, now + 3600},
      {{{"expires_at", now + 3600}, {"expires_in", 60}}, now + 3600},  // expires_at wins
      {{{"expires_in", 3600}}, now + 3600},
      {{{"expires_in", 604800}}, now + 604800},
      {{{"expires_in", 604801}}, std::nullopt},
      {{{"expires_in", 0}}, std::nullopt},
      {{{"expires_at", now}}, std::nullopt},
      {{{"expires_at", now + 1}}, now + 1},
      {{{"expires_at", -5}}, std::nullopt},
      {{{"expires_at", 3600.5}, {"expires_in", 60}}, now + 60},  // a fraction falls through
      {{{"expires_in", 60.0}}, std::nullopt},                    // now + 0
      {Json::object(), std::nullopt},
      {{{"expires_at", "soon"}}, std::nullopt},
      {Json::parse(R"({"expires_at":18446744073709551615,"expires_in":30})"), now + 30},
      {Json::parse(R"({"expires_in":18446744073709551615})"), std::nullopt},  // counts as 0
  };
  for (const auto& r : rows) {
    const auto result = session_expiry(r.response, now);
    if (r.expiry) {
      ASSERT_TRUE(result.has_value()) << r.response.dump();
      EXPECT_EQ(*result, *r.expiry) << r.response.dump();
    } else {
      ASSERT_FALSE(result.has_value()) << r.response.dump();
      EXPECT_EQ(result.error().display_text(), "The sign-in session has an invalid expiry.");
    }
  }
}

TEST(NormalizeEmail, Rules) {
  struct Row {
    std::string typed;
    std::optional<std::string> address;
  };
  // White space around the address is trimmed, but its case is kept. What remains needs a single @
  // with something before it, and a dot in the domain that is neither its first nor its last
  // character.
  const std::vector<Row> rows = {
      {"  Ada@Example.org \n", "Ada@Example.org"},
      {"a@b.c", "a@b.c"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a@@b.c", std::nullopt},
      {"a@b@c.d", std::nullopt},
      {"a b@c.d", std::nullopt},
      {"@b.c", std::nullopt},
      {"a@bc", std::nullopt},
      {"a@.bc", std::nullopt},
      {"a@bc.", std::nullopt},
      {std::string(251, 'a') + "@b.c", std::nullopt},                    // 255 bytes
      {std::string(250, 'a') + "@b.c", std::string(250, 'a') + "@b.c"},  // 254 bytes
  };
  for (const auto& r : rows) {
    const auto result = normalize_email(r.typed);
    if (r.address) {
      ASSERT_TRUE(result.has_value()) << r.typed;
      EXPECT_EQ(*result, *r.address);
    } else {
      ASSERT_FALSE(result.has_value()) << r.typed;
      EXPECT_EQ(result.error().display_text(), "Enter your Nerith email address.");
    }
  }
}

TEST(SecureItemPath, NameMapping) {
  const std::filesystem::path folder = "/data/Nerith/Orvessa";
  EXPECT_EQ(secure_item_path(folder, "auth"), folder / "auth.bin");
  // Colons and dots become underscores, while letters, digits, hyphens and underscores stay.
  // Different names can therefore share a file: "refs:x" and "refs.x" both map to refs_x.bin.
  EXPECT_EQ(secure_item_path(folder, "refs:0f8fad5b-d9cb-469f-a165-70867728950e"),
            folder / "refs_0f8fad5b-d9cb-469f-a165-70867728950e.bin");
  EXPECT_EQ(secure_item_path(folder, "a.b_C-9"), folder / "a_b_C-9.bin");
  EXPECT_EQ(secure_item_path(folder, std::string(128, 'x')), folder / (std::string(128, 'x') + ".bin"));
  // A name outside the allowed characters or the length of 1 to 128 gets no path at all. With a
  // slash let through, "../auth" would point outside the folder.
  for (const std::string& bad :
       std::vector<std::string>{"", "a b", "a/b", "../auth", "caf\u00e9", std::string(129, 'x'), "a~b"})
    EXPECT_FALSE(secure_item_path(folder, bad).has_value()) << bad;
}

TEST(UserId, Form) {
  EXPECT_TRUE(is_user_id("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(is_user_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // One digit short in the last group.
  EXPECT_FALSE(is_user_id("0f8fad5b-d9cb-469f-a165-70867728950"));
}
