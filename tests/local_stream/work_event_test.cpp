/*
 * Checks how parse_work_event turns the text of one event into a WorkEvent or one of three
 * failures. Accepted text is looked at member by member, and a table of mostly broken texts fixes
 * which failure each defect gives. The last lines tie each failure to the message shown to the
 * user.
 */
#include "local_stream/work_event.h"
#include "support/failure_texts.h"

#include <gtest/gtest.h>

using namespace orv::local_stream;

TEST(WorkEvent, ObjectAndArrayForms) {
  // The unknown member "extra" does not make the event invalid.
  const auto obj = parse_work_event(R"({"seq":3,"at":"t","kind":"token","data":{"delta":"hi"},"extra":1})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->seq, 3u);
  EXPECT_EQ(obj->data.dump(), R"({"delta":"hi"})");
  // The array form holds the same four values by position. Trailing LFs are accepted, which
  // matters because SseReader ends each event with one.
  const auto arr = parse_work_event(R"([3,"t","token",{"delta":"hi"}])"
                                    "\n\n");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->kind, "token");
}

TEST(WorkEvent, Problems) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string tool = R"({"id":"c","name":"n","summary":"s","content":"x","ok":true,"elapsedMs":2})";
  using P = StreamFailure;
  struct Row {
    std::string text;
    // No value means that the text must parse.
    std::optional<P> problem;
  };
  // The failure depends on how far the text gets. Broken JSON, a repeated or missing member or a
  // wrong type is InvalidEvent. A sound frame with an unusable seq, an empty "at" or an unknown
  // kind is UnsupportedEvent. A known kind whose data lacks what it needs is InvalidTaskEvent. The
  // upper limit for seq is 9007199254740991, which is 2^53 - 1, so one more is refused. A usage
  // event passes with empty data, while a token event needs its delta.
  const std::vector<Row> rows = {
      {"not json", P::InvalidEvent},
      {R"({"seq":1,"at":"t","kind":"token","data":{"delta":"x"}} trailing)", P::InvalidEvent},
      {R"([1,"t","token"])", P::InvalidEvent},
      {R"([1,"t","token",{},5])", P::InvalidEvent},
      {R"({"seq":"1","at":"t","kind":"token","data":{"delta":"x"}})", P::InvalidEvent},
      {R"({"seq":-1,"at":"t","kind":"token","data":{"delta":"x"}})", P::InvalidEvent},
      {R"({"seq":1.5,"at":"t","kind":"token","data":{"delta":"x"}})", P::InvalidEvent},
      {R"({"seq":1,"at":"t","kind":"token","data":[]})", P::InvalidEvent},
      {R"({"seq":1,"at":"t","kind":"token"})", P::InvalidEvent},
      {R"({"seq":1,"seq":2,"at":"t","kind":"token","data":{"delta":"x"}})", P::InvalidEvent},
      {R"({"seq":0,"at":"t","kind":"token","data":{"delta":"x"}})", P::UnsupportedEvent},
      {R"({"seq":9007199254740992,"at":"t","kind":"token","data":{"delta":"x"}})", P::UnsupportedEvent},
      {R"({"seq":9007199254740991,"at":"t","kind":"token","data":{"delta":"x"}})", std::nullopt},
      {R"({"seq":1,"at":"","kind":"token","data":{"delta":"x"}})", P::UnsupportedEvent},
      {R"({"seq":1,"at":"t","kind":"mystery","data":{}})", P::UnsupportedEvent},
      {R"({"seq":1,"at":"t","kind":"token","data":{}})", P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"session","data":{"turn_id":"nope","prompt":"p"}})", P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"session","data":{"turn_id":")" + id + R"(","prompt":"p"}})", std::nullopt},
      {R"({"seq":1,"at":"t","kind":"phase","data":{"phase":"sleeping"}})", P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"phase","data":{"phase":"done","terminal":true}})", std::nullopt},
      {R"({"seq":1,"at":"t","kind":"tool_request","data":{"id":"c"}})", P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"tool_result","data":)" + tool + "}", std::nullopt},
      {R"({"seq":1,"at":"t","kind":"tool_result","data":{"id":"c","name":"n","summary":"s","content":"x","ok":true}})",
       P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"consent_request","data":{"id":")" + id +
           R"(","tool":"t","risk":"r","summary":"s","detail":"d"}})",
       std::nullopt},
      {R"({"seq":1,"at":"t","kind":"consent_request","data":{"id":"x","tool":"t","risk":"r","summary":"s","detail":"d"}})",
       P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"consent_resolved","data":{"id":"x"}})", P::InvalidTaskEvent},
      {R"({"seq":1,"at":"t","kind":"error","data":{"message":"m"}})", std::nullopt},
      {R"({"seq":1,"at":"t","kind":"usage","data":{}})", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto e = parse_work_event(r.text);
    if (r.problem) {
      // Has to stop the test on failure, because error() must not be read from a result that holds
      // a value.
      ASSERT_FALSE(e) << r.text;
      EXPECT_EQ(e.error(), *r.problem) << r.text;
    } else {
      EXPECT_TRUE(e) << r.text;
    }
  }
  EXPECT_EQ(P::InvalidEvent, "The host sent an invalid event. Reload the task to recover.");
  EXPECT_EQ(P::UnsupportedEvent, "The host sent an unsupported event. Reload the task to recover.");
  EXPECT_EQ(P::InvalidTaskEvent, "The host sent an invalid task event. Reload the task to recover.");
}
