/*
 * Tests three steps that come before a request to the Work host: finding the host's location,
 * reading its token and removing that token from values. The token is read from a file in the
 * state directory that the resolved configuration names, and the same kind of text is what
 * redaction takes out of JSON. Each test works on its own values or temporary directory, so they
 * can run in any order. Failures are compared by their full text.
 */
#include "local_host/host_client.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"
#include "support/failure_texts.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/work_host_process.h"

using namespace orv::local;
using namespace orv::local_host;
using orv::json::Json;
using orv::testing::TempDir;

namespace {

// Dereferences the parse result without a check, so pass only valid JSON.
Json j(const std::string& text) { return *orv::json::parse(text); }

}  // namespace

TEST(RedactHostValue, DropsTokenMembersAndReplacesTheTokenText) {
  const std::string token = "SECRET-token-0123456789";
  // Member names match in any case but only as a whole, so "tokens" stays. A matching member goes
  // whatever its value is, here text, a number and an object.
  const Json in = j(R"({
    "Token": "x", "ACCESS_TOKEN": "y", "refresh_token": 1, "Authorization": {"deep": true},
    "note": "before SECRET-token-0123456789 after SECRET-token-0123456789",
    "nested": [{"token": "gone", "keep": "SECRET-token-0123456789"}, 3, null, true],
    "SECRET-token-0123456789": "key carries it", "tokens": "kept"
  })");
  const Json out = redact_host_value(in, token);
  // The token is replaced inside member names too. Members are written in ascending order, which
  // puts "[redacted]" before "nested".
  EXPECT_EQ(orv::json::dump(out), R"({"[redacted]":"key carries it","nested":[{"keep":"[redacted]"},3,null,true],)"
                                  R"("note":"before [redacted] after [redacted]","tokens":"kept"})");
  EXPECT_EQ(orv::json::dump(out).find(token), std::string::npos);
}

TEST(ReadHostToken, Files) {
  TempDir dir;
  const std::string invalid = "The local host token file is invalid.";
  struct Row {
    std::string content;
    std::optional<std::string> token;
    std::string error = "";
  };
  // White space at the ends is trimmed before the checks. What remains needs at least 16 printable
  // ASCII characters with no space inside. The size limit is 4096 bytes, and one byte more gives
  // the size error, not the invalid one.
  const std::vector<Row> rows = {
      {"0123456789abcdef\r\n", "0123456789abcdef"},
      {"  0123456789abcdefXYZ  ", "0123456789abcdefXYZ"},
      {"0123456789abcde\n", std::nullopt, invalid},  // 15 printable characters
      {"01234567 89abcdef", std::nullopt, invalid},  // a space inside
      {"0123456789abcdef\x01", std::nullopt, invalid},
      {"0123456789abcdef\xC3\xA9", std::nullopt, invalid},
      {"0123456789abcdef\xFF", std::nullopt, invalid},
      {std::string(4097, 'a'), std::nullopt, "The local response exceeded the supported size."},
      {std::string(4096, 'a'), std::string(4096, 'a')},
  };
  for (const auto& r : rows) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(dir.path() / "work.token", std::ios::binary | std::ios::trunc) << r.content;
    const auto token = read_host_token(dir.path());
    if (r.token) {
      EXPECT_EQ(token.value(), *r.token);
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error(), r.error);
    }
  }
  std::filesystem::remove(dir.path() / "work.token");
  EXPECT_EQ(read_host_token(dir.path()).error(),
            "The local host token is unavailable. Start the Work host with the same state directory, then reconnect.");
}

TEST(ResolveWorkConfig, CarriesTheLocationAndItsClient) {
  TempDir dir;
  WorkEnv env;
  env.app_data_base = dir.path();
  const auto config = resolve_work_config(env);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->endpoint_text, "http://127.0.0.1:19130/");
  EXPECT_EQ(config->state_dir, dir.path() / "Nerith" / "Orvessa" / "work");
  EXPECT_NE(config->client, nullptr);
  // With no application data directory there is nowhere to look for the defaults, so resolving
  // fails.
  EXPECT_EQ(resolve_work_config(WorkEnv{}).error(), "The local application data directory is unavailable.");
}
