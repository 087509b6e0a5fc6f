// The reply stream reader: every rule of a line, the end of the stream and the verification, each
// stream fed whole and in pieces of 1, 2, 8192 and random sizes, which must not change anything.
#include <gtest/gtest.h>

#include <random>

#include "protocol/message_rules.h"
#include "protocol/reply_stream.h"

using namespace orv::protocol;
using orv::json::Json;

namespace {

const std::string kConversation = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69";
const std::string kRequest = "0b7e1f32-5c4d-4e6f-8a9b-7c6d5e4f3a21";
const std::string kDigest(64, 'a');
const std::string kTimedOut =
    "The connection timed out. A sent message may still be running. Check the conversation before sending again.";

// The JSON escapes a line feed inside a text, so the one added here is the only raw one and ends
// the line.
std::string line(const Json& value) { return value.dump() + "\n"; }
std::string delta(const std::string& text) {
  return line({{"schema_version", "nerith.orvessa-chat-stream.v1"}, {"type", "delta"}, {"text", text}});
}
// A result that passes verification for this conversation and request. Tests of a refusal change
// one field of it, so the message they get belongs to that field.
Json result(const std::string& text) {
  return {{"outcome", "completed"},        {"session_id", kConversation}, {"request_id", kRequest},
          {"model_id", "reference-model"}, {"response_digest", kDigest},  {"text", text}};
}
std::string completed(const Json& r) {
  return line({{"schema_version", "nerith.orvessa-chat-stream.v1"}, {"type", "completed"}, {"result", r}});
}
std::string error_line(const Json& e) {
  return line({{"schema_version", "nerith.orvessa-chat-stream.v1"}, {"type", "error"}, {"error", e}});
}
// A delta line of the fragment "a", padded with a member nobody reads to exactly `bytes` bytes
// without its line feed.
std::string delta_line_of(std::size_t bytes) {
  const auto padded = [](std::size_t n) {
    return Json{{"schema_version", "nerith.orvessa-chat-stream.v1"},
                {"type", "delta"},
                {"text", "a"},
                {"pad", std::string(n, 'p')}}
        .dump();
  };
  // Each 'p' adds exactly one byte to the line with an empty pad: if that line had 100 bytes,
  // 40960 would take 40860 of padding. The size asked for must not be below that line's own, or
  // the unsigned subtraction wraps to a huge length.
  return padded(bytes - padded(0).size()) + "\n";
}

// What a caller can observe of one stream, compared as a whole: two ways of cutting a body agree
// only if the result, its text and the fragments in order are the same.
struct Outcome {
  std::string reply;  // or the failure's text
  bool ok = false;
  std::vector<std::string> fragments;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Takes the piece sizes from cuts in turn and starts over at its end: {1, 2} splits five bytes
// into 1, 2, 1, 1. The list must not be empty, as its size is a divisor, and a list of zeros would
// never advance.
Outcome read_in_pieces(const std::string& body, const std::vector<std::size_t>& cuts) {
  Outcome out;
  ReplyStreamReader reader(kConversation, kRequest, [&](std::string_view f) { out.fragments.emplace_back(f); });
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    const std::size_t n = std::min(cuts[i % cuts.size()], body.size() - at);
    // A false from feed ends the input early. finish is still called after it, because the reply
    // or the failure is picked up there.
    if (!reader.feed(std::string_view(body).substr(at, n))) break;
    at += n;
  }
  const auto r = reader.finish();
  out.ok = r.has_value();
  out.reply = r ? *r : r.error().display_text();
  return out;
}

// The same outcome whatever the pieces (bodies of megabytes skip the one- and two-byte pieces).
Outcome read(const std::string& body) {
  // One more than the body's size, which min cuts back to a single feed of everything. An empty
  // body is not fed at all, so finish alone decides.
  const Outcome whole = read_in_pieces(body, {body.size() + 1});
  std::mt19937 random(7);
  std::vector<std::size_t> random_cuts;
  // The sizes run from 1 to 97, never 0, and the fixed seed makes them the same in each run, so a
  // failure can be repeated.
  for (int i = 0; i < 64; ++i) random_cuts.push_back(1 + random() % 97);
  std::vector<std::vector<std::size_t>> chunkings = {{8192}, random_cuts};
  if (body.size() < 1024 * 1024) chunkings.insert(chunkings.end(), {{1}, {2}});
  for (const auto& cuts : chunkings)
    EXPECT_EQ(read_in_pieces(body, cuts), whole) << "pieces of " << cuts[0] << " (" << cuts.size() << " sizes)";
  return whole;
}

}  // namespace

TEST(ReplyStream, Outcomes) {
  struct Row {
    std::string name;
    std::string body;
    bool ok;
    std::string reply;
    // Counted for refused streams too: fragments are handed over before the reply is verified, so
    // a late failure can leave some already shown.
    std::size_t fragments;
  };
  // The longest text one completed line can carry: the line itself is bounded at 40960 bytes.
  const std::string big_text(40960 - completed(result("")).size() + 1, 'r');
  // Limits are tried from both sides. Four fragments of 32768 bytes make 131072, exactly 128 KiB:
  // all four are shown and the stream fails only because it ends. One byte more is refused before
  // it is shown, so the count stays 4. Failure texts count characters, not bytes: the five that
  // arrive in the row ending while writing take 8 bytes. In the CR LF row the CR is inserted
  // before the line feed that delta has already added.
  const std::vector<Row> rows = {
      {"two fragments form the word", delta("Hel") + delta("lo") + completed(result("Hello")), true, "Hello", 2},
      {"shown text is trimmed before the comparison", delta("Hi") + delta("\n") + completed(result("Hi")), true, "Hi",
       2},
      {"a verified text keeping the line feed differs", delta("Hi") + delta("\n") + completed(result("Hi\n")), false,
       "The reply shown while it was being written does not match the verified reply.", 2},
      {"no deltas: any text that fits its line", completed(result(big_text)), true, big_text, 0},
      {"no deltas: a text past the line bound", completed(result(big_text + "r")), false,
       "The reply stream sent an oversized line.", 0},
      {"no deltas: an empty text", completed(result("")), true, "", 0},
      {"CR LF and blank lines",
       "\r\n" + delta("a").insert(delta("a").size() - 1, "\r") + "\n\n" + completed(result("a")), true, "a", 1},
      {"empty lines after the result", completed(result("x")) + "\n\r\n\n", true, "x", 0},
      {"a second completed line", completed(result("x")) + completed(result("x")), false,
       "The reply stream continued after it had finished.", 0},
      {"a fragment of 32768 bytes", delta(std::string(32768, 'f')) + completed(result(std::string(32768, 'f'))), true,
       std::string(32768, 'f'), 1},
      {"a fragment of 32769 bytes", delta(std::string(32769, 'f')), false, "The reply stream sent an invalid fragment.",
       0},
      {"an empty fragment", delta(""), false, "The reply stream sent an invalid fragment.", 0},
      {"fragments of exactly 128 KiB are shown",
       delta(std::string(32768, 'a')) + delta(std::string(32768, 'a')) + delta(std::string(32768, 'a')) +
           delta(std::string(32768, 'a')),
       false,
       "The connection ended while the reply was still being written; 131072 characters had arrived. The reply may "
       "still be running \u2014 refresh this conversation to check for it.",
       4},
      {"one byte more than 128 KiB",
       delta(std::string(32768, 'a')) + delta(std::string(32768, 'a')) + delta(std::string(32768, 'a')) +
           delta(std::string(32768, 'a')) + delta("a"),
       false, "The reply grew past the size this app will display.", 4},
      {"a line of 40960 bytes", delta_line_of(40960) + completed(result("a")), true, "a", 1},
      {"a line of 40961 bytes", delta_line_of(40961), false, "The reply stream sent an oversized line.", 0},
      {"another schema", line({{"schema_version", "nerith.orvessa-chat-stream.v2"}, {"type", "delta"}, {"text", "a"}}),
       false, "The reply stream used an unsupported format.", 0},
      {"not an object", "[1,2]\n", false, "The reply stream used an unsupported format.", 0},
      {"not JSON", "{oops\n", false, "The reply stream sent an invalid line.", 0},
      {"an unknown type", line({{"schema_version", "nerith.orvessa-chat-stream.v1"}, {"type", "thinking"}}), false,
       "The reply stream sent an unknown event.", 0},
      {"no type", line({{"schema_version", "nerith.orvessa-chat-stream.v1"}}), false,
       "The reply stream sent an unknown event.", 0},
      {"an error with its sentence", delta("partial") + error_line("The model is busy."), false, "The model is busy.",
       1},
      {"an empty error", error_line(""), false, "The reply could not be completed.", 0},
      {"an error of 513 bytes", error_line(std::string(513, 'e')), false, "The reply could not be completed.", 0},
      {"an error of 512 bytes", error_line(std::string(512, 'e')), false, std::string(512, 'e'), 0},
      {"an error that is not a string", error_line(5), false, "The reply could not be completed.", 0},
      {"completed without a result object",
       line({{"schema_version", "nerith.orvessa-chat-stream.v1"}, {"type", "completed"}, {"result", "x"}}), false,
       "The reply stream finished without its verified response.", 0},
      {"the body ends while writing", delta("ab") + delta("\u00e9\u65e5c"), false,
       "The connection ended while the reply was still being written; 5 characters had arrived. The reply may still be "
       "running \u2014 refresh this conversation to check for it.",
       2},
      {"nothing at all", "", false, "The reply stream ended before the reply was finished.", 0},
      {"a line that is not UTF-8", "{\"a\":\"\xff\"}\n", false, kTimedOut, 0},
      {"a last line without its line feed", completed(result("x")).substr(0, completed(result("x")).size() - 1), true,
       "x", 0},
  };
  for (const auto& r : rows) {
    // The name is attached here because the comparisons inside read report only the piece sizes.
    SCOPED_TRACE(r.name);
    const Outcome o = read(r.body);
    EXPECT_EQ(o.ok, r.ok);
    EXPECT_EQ(o.reply, r.reply);
    EXPECT_EQ(o.fragments.size(), r.fragments);
  }
}

TEST(ReplyStream, FragmentsArriveInOrderBeforeTheNextLine) {
  std::vector<std::string> seen;
  ReplyStreamReader reader(kConversation, kRequest, [&](std::string_view f) { seen.emplace_back(f); });
  EXPECT_TRUE(reader.feed(delta("one") + delta("two")));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  // Ten bytes break off inside the JSON. feed still returns true: a partial line is no failure
  // while more may come.
  EXPECT_TRUE(reader.feed(delta("three").substr(0, 10)));  // a line not yet complete is not shown
  EXPECT_EQ(seen.size(), 2u);
}

TEST(ReplyStream, TheBodyIsReadUpToEightMiB) {
  // A verified stream padded with empty lines to the limit; what follows is never read.
  std::string body = completed(result("done"));
  // Fills the body to exactly the limit, so the garbage starts at the first byte past it. Had it
  // been read, it would be a line after the result and fail the stream.
  body += std::string(kMaxStreamBody - body.size(), '\n');
  EXPECT_TRUE(read(body + "garbage after the limit\n").ok);
  // Cut at the limit, the last line is read as it stands.
  std::string cut = delta("a");
  // The padding stops 3 bytes below the limit and 4 bytes follow, so the closing quote falls
  // outside. The last line is left as an unfinished JSON object.
  cut += std::string(kMaxStreamBody - cut.size() - 3, '\n');
  EXPECT_EQ(read(cut + "{\"x\"").reply, "The reply stream sent an invalid line.");
}

TEST(VerifyResult, Rules) {
  struct Row {
    Json result;
    std::string text;  // the reply, or the failure
  };
  // Changes one field of a good result. A null value removes the field instead of setting it to
  // null, so the nullptr rows test a missing member.
  const auto with = [](const std::string& key, Json value) {
    Json r = result("reply");
    if (value.is_null()) {
      r.erase(key);
    } else {
      r[key] = std::move(value);
    }
    return r;
  };
  // The failures fall into three kinds: ids or an outcome that do not match, fields missing or too
  // long, and evidence that is empty or malformed. So a digest of 65 characters exceeds the
  // contract, while one of 63 is malformed evidence. A missing session_id counts as a mismatch.
  // 2097153 is one byte past 2 MiB.
  const std::vector<Row> rows = {
      {result("reply"), "reply"},
      {with("request_id", "0b7e1f32-5c4d-4e6f-8a9b-7c6d5e4f3a22"), "The reply does not match this message."},
      {with("session_id", nullptr), "The reply does not match this message."},
      {with("outcome", "done"), "The reply does not match this message."},
      {with("model_id", nullptr), "The response exceeded its contract."},
      {with("model_id", std::string(513, 'm')), "The response exceeded its contract."},
      {with("model_id", ""), "The reply did not carry its response evidence."},
      {with("response_digest", std::string(64, 'A')), "The reply did not carry its response evidence."},
      {with("response_digest", std::string(63, 'a')), "The reply did not carry its response evidence."},
      {with("response_digest", std::string(65, 'a')), "The response exceeded its contract."},
      {with("text", nullptr), "The response exceeded its contract."},
      {with("text", std::string(2097153, 't')), "The response exceeded its contract."},
  };
  for (const auto& r : rows) {
    const auto verified = verify_result(r.result, kConversation, kRequest);
    // One column serves both ends: a result wrongly accepted yields "reply", which equals none of
    // the failure texts. The dump is cut so that the 2 MiB text does not flood the output.
    EXPECT_EQ(verified ? *verified : verified.error().display_text(), r.text) << r.result.dump().substr(0, 120);
  }
}

TEST(MessageRules, TextAndReferences) {
  EXPECT_EQ(check_message_text("  word \n").value(), "word");
  EXPECT_TRUE(check_message_text(std::string(16384, 'a')).has_value());
  EXPECT_EQ(check_message_text(std::string(16385, 'a')).error().display_text(), "Write a message of up to 16 KB.");
  // The closing dot keeps the carriage return inside the text, where trimming the ends cannot
  // remove it.
  EXPECT_TRUE(check_message_text("tab\tline\ncr\r.").has_value());
  // The literals are split because a hex escape takes every hex digit after it: \x07b would be the
  // single character 0x7b, an opening brace. U+0085 and U+009F are control characters of two bytes
  // in UTF-8, so looking for single bytes below 0x20 would miss them.
  for (const std::string bad : {"a\x07"
                                "b",
                                "a\x7f"
                                "b",
                                "a\u0085b", "a\u009fb", "a\x01"})
    EXPECT_EQ(check_message_text(bad).error().display_text(), "The message contains an invalid character.");
  EXPECT_TRUE(parse_reference(kConversation).has_value());
  // Each row breaks one rule of the accepted form: lower case, a third group starting with the
  // version 4, a fourth group starting with 8, 9, a or b (here 7), the hyphens, and not being
  // empty.
  for (const std::string bad : {"6F1C2A47-3B8E-4D5A-9C0F-1E2D3C4B5A69", "6f1c2a47-3b8e-3d5a-9c0f-1e2d3c4b5a69",
                                "6f1c2a47-3b8e-4d5a-7c0f-1e2d3c4b5a69", "6f1c2a473b8e4d5a9c0f1e2d3c4b5a69", ""})
    EXPECT_EQ(parse_reference(bad).error().display_text(), "Invalid conversation reference.");
}
