/*
 * Checks how JSON arguments become typed send options and local requests, with no app or host
 * involved. Each table row is parsed from text, handed to the parser and compared with the
 * expected acceptance or variant index. The row's text is printed on a mismatch, so a failing case
 * can be found without counting rows.
 */
#include <gtest/gtest.h>

#include "local/commands.h"

using namespace orv::local;
using namespace orv::local_host;
using orv::json::Json;

namespace {
// Dereferences the parse result unchecked, so a row must hold valid JSON even when the command
// parser is meant to refuse it.
Json j(const std::string& text) { return *orv::json::parse(text); }
}  // namespace

TEST(CommandArguments, SendOptions) {
  struct Row {
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {R"({"prompt":"p"})", true},
      {R"({"prompt":"p","preset":null,"sampling":null})", true},
      {R"({"prompt":"p","preset":"balanced","sampling":{"topK":4}})", true},
      {R"({"prompt":"p","sampling":[1]})", true},  // the body refuses it, with its own text
      {R"({"preset":"x"})", false},
      {R"({"prompt":1})", false},
      {R"({"prompt":"p","preset":3})", false},
      {R"({"prompt":"p","extra":true})", false},
      {R"("prompt")", false},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_send_options(j(r.text)).has_value(), r.ok) << r.text;
  const auto o = parse_send_options(j(R"({"prompt":"p","preset":null,"sampling":null})"));
  // An explicit null must end up the same as a missing key: both options stay empty.
  EXPECT_FALSE(o->preset);
  EXPECT_FALSE(o->sampling);
}

TEST(CommandArguments, LocalRequest) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Row {
    std::string text;
    int kind;
  };  // -1: refused; else the variant index
  // An epoch must be a non-negative integer, so 3.0 is refused although it equals 3. Detach also
  // refuses a key that belongs to another operation.
  const std::vector<Row> rows = {
      {R"({"operation":"subscribe","session_id":")" + id + R"(","epoch":3})", 0},
      {R"({"operation":"detach","epoch":3})", 1},
      {R"({"operation":"rename","session_id":")" + id + R"(","title":"t"})", 2},
      {R"({"operation":"detach","epoch":-1})", -1},
      {R"({"operation":"detach","epoch":1.5})", -1},
      {R"({"operation":"detach","epoch":3.0})", -1},
      {R"({"operation":"detach","epoch":"3"})", -1},
      {R"({"operation":"detach"})", -1},
      {R"({"operation":"detach","epoch":3,"session_id":"x"})", -1},
      {R"({"operation":"subscribe","epoch":3})", -1},
      {R"({"operation":"rename","session_id":")" + id + R"(","title":5})", -1},
      {R"({"operation":"delete","epoch":3})", -1},
      {R"({"epoch":3})", -1},
      {R"([1])", -1},
  };
  for (const auto& r : rows) {
    const auto request = parse_local_request(j(r.text));
    // The index follows the order of the variant's alternatives, so reordering them changes the
    // expected numbers.
    EXPECT_EQ(request ? static_cast<int>(request->index()) : -1, r.kind) << r.text;
  }
}
