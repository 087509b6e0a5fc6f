// An event taken in: the page's payload is the event as a value would be written, members in
// ascending order, with the host's token and secret members taken out; repetitions are not
// handed on; holes and changes end the stream.
#include "local_stream/intake.h"

#include <gtest/gtest.h>

#include "local_host/host_client.h"

using namespace orv::local_stream;
using orv::json::Json;

namespace {

const std::string kTask = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kToken = "TOKEN-abcdefghijklmnop";

// What the payload must be: built as a value, redacted, written.
std::string expected(const Json& event) {
  Json payload = {{"session_id", kTask}, {"epoch", 7}, {"event", event}};
  orv::local_host::redact_host_value_in_place(payload, kToken);
  return orv::json::dump(payload);
}

}  // namespace

TEST(Intake, ThePayloadIsTheEventWrittenOnceAndRedacted) {
  const std::vector<Json> events = {
      {{"seq", 1}, {"at", "t1"}, {"kind", "token"}, {"data", {{"delta", "caf\u00e9 \"quoted\" \u2028"}}}},
      {{"seq", 2}, {"at", "t2"}, {"kind", "usage"}, {"data", {{"z", 1}, {"a", {{"y", 2.5}, {"b", nullptr}}}}}},
      // The host's token and secret members anywhere: taken out.
      {{"seq", 3}, {"at", "t3"}, {"kind", "token"}, {"data", {{"delta", "the token is " + kToken}}}},
      {{"seq", 4}, {"at", "t4"}, {"kind", "usage"}, {"data", {{"Access_Token", "x"}, {"inner", {{"token", "y"}}}}}},
      {{"seq", 5}, {"at", kToken}, {"kind", "usage"}, {"data", Json::object()}},
  };
  EventJournal journal;
  for (const auto& event : events) {
    const auto taken = take_event(journal, event.dump(), kTask, 7, kToken);
    ASSERT_TRUE(taken) << event.dump();
    ASSERT_FALSE(taken->duplicate);
    EXPECT_EQ(taken->payload_json, expected(event)) << event.dump();
    EXPECT_EQ(taken->payload_json.find(kToken), std::string::npos);
  }
  // Numbers written shorter than their canonical text (1e2 is 100.0): the payload still carries
  // the whole of the data, written as a value would be.
  std::string raw = R"({"seq":6,"at":"t6","kind":"usage","data":{"n":[1e2)";
  for (int i = 0; i < 200; ++i) raw += ",1e2";
  raw += "]}}";
  const auto taken = take_event(journal, raw, kTask, 7, kToken);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->payload_json, expected(Json::parse(raw)));
}

TEST(Intake, ATokenThatHoldsQuotesOrBackslashesIsTakenOutToo) {
  for (const std::string token : {R"(TOKEN"quoted"-abcdefghij)", R"(TOKEN\back\slash-abcdefghij)"}) {
    const std::vector<Json> events = {
        {{"seq", 1}, {"at", "at " + token}, {"kind", "usage"}, {"data", Json::object()}},
        {{"seq", 2}, {"at", "t2"}, {"kind", "token"}, {"data", {{"delta", token}}}},
    };
    EventJournal journal;
    for (const auto& event : events) {
      const auto taken = take_event(journal, event.dump(), kTask, 7, token);
      ASSERT_TRUE(taken) << event.dump();
      Json payload = {{"session_id", kTask}, {"epoch", 7}, {"event", event}};
      orv::local_host::redact_host_value_in_place(payload, token);
      EXPECT_EQ(taken->payload_json, orv::json::dump(payload)) << token;
      const auto page = Json::parse(taken->payload_json);
      EXPECT_EQ(page.dump().find(token), std::string::npos) << token;
      EXPECT_EQ(page["event"]["at"].get<std::string>().find(token), std::string::npos) << token;
    }
  }
}

TEST(Intake, RepetitionsHolesAndChanges) {
  EventJournal journal;
  const auto event = [](int seq, const std::string& delta) {
    return Json{{"seq", seq}, {"at", "t"}, {"kind", "token"}, {"data", {{"delta", delta}}}}.dump();
  };
  ASSERT_TRUE(take_event(journal, event(1, "a"), kTask, 1, kToken));
  // The same event again, members in another order: a duplicate, not handed on.
  const auto again = take_event(journal, R"({"data":{"delta":"a"},"kind":"token","at":"t","seq":1})", kTask, 1, kToken);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(take_event(journal, event(1, "b"), kTask, 1, kToken).error(), StreamFailure::Changed);
  EXPECT_EQ(take_event(journal, event(3, "c"), kTask, 1, kToken).error(), StreamFailure::Gap);
  EXPECT_EQ(take_event(journal, R"({"seq":2,"seq":2,"at":"t","kind":"token","data":{"delta":"d"}})", kTask, 1, kToken)
                .error(),
            StreamFailure::InvalidEvent);
}
