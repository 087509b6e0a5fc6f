// Emitting waits while the pages are far behind, but never past the emitter's own deadline.
#include "shell/gtk/event_delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(EventDelivery, EmittingWaitsForRoomNoLongerThanItsDeadline) {
  // No window takes the events and no main loop drains them: after one event past the bound,
  // there is no room at all.
  shell::gtk::EventDelivery delivery("deliver", [] { return std::vector<shell::gtk::EventDelivery::Target>{}; });
  // A loop runs, on a thread of its own that stays (a thread that ended may lend its id to the next).
  std::promise<void> done;
  std::promise<void> started;
  std::thread loop([&] {
    delivery.set_loop_thread(true);
    started.set_value();
    done.get_future().wait();
    delivery.set_loop_thread(false);
  });
  started.get_future().wait();
  const std::string big = "\"" + std::string(shell::gtk::EventDelivery::kMaxQueuedBytes, 'x') + "\"";
  ASSERT_TRUE(delivery.emit("orvessa://turn-delta", big, std::chrono::steady_clock::now() + 100ms));
  auto late = std::async(std::launch::async, [&] {
    return delivery.emit("orvessa://turn-delta", "\"more\"", std::chrono::steady_clock::now() + 300ms);
  });
  ASSERT_EQ(late.wait_for(60s), std::future_status::ready) << "emit waited past its deadline";
  EXPECT_FALSE(late.get());
  // Without a deadline of its own, an emitter waits for room; once the loop stops it never waits.
  auto unbounded = std::async(std::launch::async, [&] { return delivery.emit("orvessa://work-event", "{}"); });
  EXPECT_EQ(unbounded.wait_for(300ms), std::future_status::timeout);
  done.set_value();
  loop.join();
  ASSERT_EQ(unbounded.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(unbounded.get());
}

// A batch is whole items, in order, in pieces of a bounded size, and its text is exactly as long
// as its buffer says. (The names and payloads here have no brackets, so the pieces can be read
// back by splitting.)
TEST(EventDelivery, ABatchIsWholeItemsInBoundedPieces) {
  using shell::gtk::EventDelivery;
  constexpr std::size_t kPiece = EventDelivery::kPieceBytes, kBatch = EventDelivery::kMaxBatchBytes;
  // Two names of different lengths, taking turns.
  const std::string names[] = {"\"e\"", "\"orvessa://turn-delta\""};
  struct Row {
    const char* what;
    std::vector<std::size_t> sizes;  // of the items, as the batch counts them
    std::size_t taken_items;
  };
  const Row rows[] = {
      {"one small item", {10}, 1},
      {"items filling several pieces", std::vector<std::size_t>(100, 2000), 100},
      {"an item larger than a piece, between small ones", {100, kPiece + 5, 100}, 3},
      {"a piece that is exactly full", {kPiece / 2, kPiece / 2, 1}, 3},
      {"more than a batch: the rest waits", std::vector<std::size_t>(40, 30000), kBatch / 30000},
      {"a first item larger than a batch goes alone", {kBatch + 1, 10}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::deque<EventDelivery::Item> items;
    std::vector<std::string> expected;  // each item's text
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      const std::string& name = names[i % 2];
      std::string payload = "#" + std::to_string(i) + ":";
      payload.resize(std::max(row.sizes[i], payload.size() + name.size() + 3) - name.size() - 3, 'x');
      items.push_back({&name, payload});
      expected.push_back("[" + name + "," + payload + "]");
      ASSERT_EQ(items.back().size(), expected.back().size());
    }
    const auto batch = EventDelivery::take_batch(items);
    const std::string text(batch.text, batch.length);
    EXPECT_EQ(std::strlen(batch.text), batch.length);
    g_free(batch.text);
    EXPECT_EQ(items.size(), expected.size() - row.taken_items);

    std::vector<std::string> got;
    std::size_t taken = 0;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string piece = text.substr(start, end - start);
      ASSERT_GE(piece.size(), 2u);
      ASSERT_EQ(piece.front(), '[');
      ASSERT_EQ(piece.back(), ']');
      // Items one after the other: ["name",payload] with a comma between two.
      std::size_t in_piece = 0, count = 0;
      for (std::size_t at = 1; at < piece.size() - 1;) {
        ASSERT_EQ(piece[at], '[') << at;
        const std::size_t close = piece.find(']', at);
        ASSERT_NE(close, std::string::npos);
        got.push_back(piece.substr(at, close + 1 - at));
        in_piece += close + 1 - at;
        ++count;
        at = close + 1;
        if (at < piece.size() - 1) {
          ASSERT_EQ(piece[at], ',');
          ++at;
        }
      }
      ASSERT_GT(count, 0u);
      if (count > 1) {
        EXPECT_LE(in_piece, kPiece);
      }
      taken += in_piece;
      start = end + 1;
    }
    ASSERT_EQ(got.size(), row.taken_items);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_EQ(batch.taken, taken);
    if (got.size() > 1) {
      EXPECT_LE(taken, kBatch);
    }
  }
}

// Each window gets the events it listens to, in order, each with its own name and the payload as
// emitted (moved into the last window's item, copied for the others); an event nobody listens to
// gives nothing, not even a quoted name.
TEST(EventDelivery, EventsAreRoutedToTheWindowsThatListen) {
  using shell::gtk::EventDelivery;
  using Listeners = std::map<std::string, std::set<std::uint64_t>>;
  const Listeners a{{"e", {1}}}, b{{"f", {1}}}, c{{"e", {1}}, {"f", {2}}}, d{{"e", {3}}};
  const std::vector<EventDelivery::Target> targets = {
      {"A", nullptr, &a}, {"B", nullptr, &b}, {"C", nullptr, &c}, {"D", nullptr, &d}};
  std::vector<std::pair<std::string, std::string>> events = {
      {"e", "{\"n\":1}"}, {"f", "{\"n\":2}"}, {"g", "{\"n\":3}"}, {"e", "{\"n\":4}"}};
  EventDelivery::QuotedNames quoted;
  std::map<std::string, std::vector<std::string>> got;
  EventDelivery::route(events, targets, quoted, [&](const std::string& label, EventDelivery::Item item) {
    got[label].push_back(*item.name + " " + item.payload);
  });
  const std::map<std::string, std::vector<std::string>> expected = {
      {"A", {"\"e\" {\"n\":1}", "\"e\" {\"n\":4}"}},
      {"B", {"\"f\" {\"n\":2}"}},
      {"C", {"\"e\" {\"n\":1}", "\"f\" {\"n\":2}", "\"e\" {\"n\":4}"}},
      {"D", {"\"e\" {\"n\":1}", "\"e\" {\"n\":4}"}},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(quoted.size(), 2u);
  EXPECT_FALSE(quoted.contains("g"));
}

// A page that keeps up gets at most one batch a frame; a page that falls behind gets full batches
// as fast as it ends them, so the interval between batches never caps how fast a flood drains.
TEST(EventDelivery, TheNextBatchWaitsForTheIntervalUnlessItIsFull) {
  using shell::gtk::EventDelivery;
  constexpr std::size_t kFull = EventDelivery::kMaxBatchBytes;
  constexpr gint64 kInterval = EventDelivery::kMinIntervalUs;
  constexpr int kMost = EventDelivery::kMaxInFlight;
  struct Row {
    const char* what;
    int flights;
    std::size_t waiting;
    gint64 since_last;
    gint64 wait;
  };
  const Row rows[] = {
      {"nothing waits", 0, 0, kInterval * 10, -1},
      {"a few events, long after the last batch", 0, 100, kInterval * 10, 0},
      {"a few events, just after the last batch", 1, 100, 1'000, kInterval - 1'000},
      {"a few events, the interval just over", 1, 100, kInterval, 0},
      {"a full batch, just after the last", kMost - 1, kFull, 1'000, 0},
      {"more than a full batch, at once", 1, kFull * 3, 0, 0},
      {"a full batch, but enough in flight", kMost, kFull * 3, kInterval * 10, -1},
      {"a few events, enough in flight", kMost, 100, kInterval * 10, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EventDelivery::wait_for_next_batch(row.flights, row.waiting, row.since_last), row.wait);
  }
}

// While a window waits for the interval to end, its timer sorts what came meanwhile: a stream of
// small events wakes the main loop about once a batch, not once an event, and an event is never
// left unsorted with nothing set to sort it.
TEST(EventDelivery, AnEventWakesTheLoopOnlyWhenNothingElseWillSortIt) {
  using shell::gtk::EventDelivery;
  constexpr std::size_t kFull = EventDelivery::kMaxBatchBytes;
  struct Row {
    const char* what;
    bool already_woken;
    bool timer_set;
    std::size_t queued;
    bool wakes;
  };
  const Row rows[] = {
      {"no timer set: sorted now", false, false, 100, true},
      {"a timer set: sorted when it fires", false, true, 100, false},
      {"a timer set, a full batch waiting: sorted now, it may go at once", false, true, kFull, true},
      {"already woken", true, false, 100, false},
      {"already woken, a full batch waiting", true, true, kFull * 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EventDelivery::wake_to_sort(row.already_woken, row.timer_set, row.queued), row.wakes);
  }
}
