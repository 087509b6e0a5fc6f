/*
 * Tests the journal that decides whether a numbered event is new, repeated, altered or out of
 * step. It compares an offered number with the last one accepted and, for older numbers, the
 * event's content with what it still holds. Content is compared in a form that does not depend on
 * member order. Offers change the journal's state, so the order of steps within a case matters.
 */
#include "local_stream/journal.h"
#include "support/failure_texts.h"

#include <gtest/gtest.h>

using namespace orv::local_stream;
using orv::json::Json;

namespace {

WorkEvent ev(std::uint64_t seq, const std::string& data = R"({"delta":"x"})", const std::string& kind = "token") {
  return WorkEvent{seq, "2026-12-15T00:00:00Z", kind, *orv::json::parse(data)};
}

}  // namespace

TEST(Journal, CanonicalEncoding) {
  // Members inside data are sorted at every depth, while the four outer ones keep a fixed order.
  // The letter é is written as it is and the line break stays escaped.
  const auto e = ev(7, R"({"b":{"z":1,"a":[{"y":2,"x":"é\n"}]},"a":null})", "tool_result");
  EXPECT_EQ(
      canonical_encoding(e),
      R"({"seq":7,"at":"2026-12-15T00:00:00Z","kind":"tool_result","data":{"a":null,"b":{"a":[{"x":"é\n","y":2}],"z":1}}})");
}

TEST(Journal, Table) {
  struct Step {
    WorkEvent event;
    Offer expected;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // The next number expected is the last accepted plus one: after 3, 5 skips 4 and is a gap. A
  // number not above the last is a duplicate only if its content matches what is held. A duplicate
  // does not move the journal on, so 4 is still accepted after 3 came twice.
  const std::vector<Case> cases = {
      {"fresh journal accepts 1", {{ev(1), Offer::Accepted}}},
      {"fresh journal: 2 first is a gap", {{ev(2), Offer::Gap}}},
      {"fresh journal: 0 is changed", {{ev(0), Offer::Changed}}},
      {"after 1..3: 5 is a gap",
       {{ev(1), Offer::Accepted}, {ev(2), Offer::Accepted}, {ev(3), Offer::Accepted}, {ev(5), Offer::Gap}}},
      {"after 1..3: 3 again is a duplicate",
       {{ev(1), Offer::Accepted},
        {ev(2), Offer::Accepted},
        {ev(3), Offer::Accepted},
        {ev(3), Offer::Duplicate},
        {ev(4), Offer::Accepted}}},
      {"after 1..3: 3 with other data is changed",
       {{ev(1), Offer::Accepted},
        {ev(2), Offer::Accepted},
        {ev(3), Offer::Accepted},
        {ev(3, R"({"delta":"y"})"), Offer::Changed}}},
      {"reordered members are the same event",
       {{ev(1, R"({"delta":"x","n":{"a":1,"b":2}})"), Offer::Accepted},
        {ev(1, R"({"n":{"b":2,"a":1},"delta":"x"})"), Offer::Duplicate}}},
      {"another kind or time is another event",
       {{ev(1), Offer::Accepted}, {WorkEvent{1, "later", "token", Json{{"delta", "x"}}}, Offer::Changed}}},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty journal, whose first acceptable number is 1.
    EventJournal j;
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(j.offer_event(c.steps[i].event), c.steps[i].expected) << c.name << " step " << i;
  }
}

TEST(Journal, WindowKeepsTheLast512) {
  EventJournal j;
  // The data differs for each number, so an old event offered again below must repeat its own
  // delta to match.
  for (std::uint64_t s = 1; s <= 600; ++s)
    ASSERT_EQ(j.offer_event(ev(s, R"({"delta":")" + std::to_string(s) + "\"}")), Offer::Accepted);
  EXPECT_EQ(j.last_seq(), 600u);
  // The window holds 89..600: anything older has left it and can no longer be told from a change.
  EXPECT_EQ(j.offer_event(ev(50, R"({"delta":"50"})")), Offer::Changed) << "left the window";
  EXPECT_EQ(j.offer_event(ev(88, R"({"delta":"88"})")), Offer::Changed);
  // 600 - 512 + 1 = 89 is the lowest number still held. The refused offers of 50 and 88 did not
  // push it out.
  EXPECT_EQ(j.offer_event(ev(89, R"({"delta":"89"})")), Offer::Duplicate) << "oldest still held";
  EXPECT_EQ(j.offer_event(ev(300, R"({"delta":"300"})")), Offer::Duplicate);
  EXPECT_EQ(j.offer_event(ev(600, R"({"delta":"600"})")), Offer::Duplicate);
  EXPECT_EQ(j.offer_event(ev(601, R"({"delta":"601"})")), Offer::Accepted);
}
