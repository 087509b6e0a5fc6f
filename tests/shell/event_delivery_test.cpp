// Emitting waits while the pages are far behind, but never past the emitter's own deadline.
#include "shell/gtk/event_delivery.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A main loop that runs on a thread of its own and stays until stopped (a thread that ended may
// lend its id to the next), draining nothing.
class IdleLoop {
 public:
  explicit IdleLoop(shell::gtk::EventDelivery& delivery)
      : thread_([this, &delivery] {
          delivery.set_loop_thread(true);
          started_.set_value();
          done_.get_future().wait();
          delivery.set_loop_thread(false);
        }) {
    started_.get_future().wait();
  }
  ~IdleLoop() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    done_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> done_;
  std::promise<void> started_;
  std::thread thread_;
};

// No window takes the events and no main loop drains them: after one event past the bound, there
// is no room at all.
struct FullDelivery {
  shell::gtk::EventDelivery delivery{"deliver", [] { return std::vector<shell::gtk::EventDelivery::Target>{}; }};
  IdleLoop loop{delivery};
  FullDelivery() {
    const std::string big = "\"" + std::string(shell::gtk::EventDelivery::kMaxQueuedBytes, 'x') + "\"";
    EXPECT_TRUE(delivery.emit("orvessa://turn-delta", big, std::chrono::steady_clock::now() + 100ms));
  }
};

}  // namespace

TEST(EventDelivery, EmittingWaitsForRoomNoLongerThanItsDeadline) {
  FullDelivery full;
  auto& delivery = full.delivery;
  auto late = std::async(std::launch::async, [&] {
    return delivery.emit("orvessa://turn-delta", "\"more\"", std::chrono::steady_clock::now() + 300ms);
  });
  ASSERT_EQ(late.wait_for(60s), std::future_status::ready) << "emit waited past its deadline";
  EXPECT_FALSE(late.get());
  // Without a deadline of its own, an emitter waits for room; once the loop stops it never waits.
  auto unbounded = std::async(std::launch::async, [&] { return delivery.emit("orvessa://work-event", "{}"); });
  EXPECT_EQ(unbounded.wait_for(300ms), std::future_status::timeout);
  full.loop.stop();
  ASSERT_EQ(unbounded.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(unbounded.get());
}

// An emitter that no longer wants its event (its stream ended while it waited) stops waiting, and
// the event is dropped.
TEST(EventDelivery, AnEmitterThatNoLongerWantsItsEventStopsWaiting) {
  FullDelivery full;
  std::atomic<bool> wanted{true};
  auto waiting = std::async(std::launch::async, [&] {
    return full.delivery.emit("orvessa://work-event", "{}", std::chrono::steady_clock::time_point::max(),
                              [&] { return wanted.load(); });
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  wanted = false;
  const bool gave_up = waiting.wait_for(60s) == std::future_status::ready;
  if (!gave_up) full.loop.stop();  // lets the wait end, so the test fails instead of hanging
  ASSERT_TRUE(gave_up) << "emit waited for an event no longer wanted";
  EXPECT_FALSE(waiting.get());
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

// Emitted events are sorted about once a batch while a window's timer is set, and otherwise at once
// unless the last sort was just now: during a flood no timer is set while the page has enough
// batches in flight, and a wake-up per event would take the processor from the pages.
TEST(EventDelivery, SortingWaitsForTheTimerOrAShortPause) {
  using shell::gtk::EventDelivery;
  constexpr std::size_t kFull = EventDelivery::kMaxBatchBytes;
  constexpr gint64 kGap = EventDelivery::kMinSortGapUs;
  struct Row {
    const char* what;
    bool woken;
    bool timer_set;
    std::size_t waiting;
    gint64 since_sort;
    gint64 wait;
  };
  const Row rows[] = {
      {"an event long after the last sort", false, false, 100, kGap * 100, 0},
      {"an event just after the last sort", false, false, 100, 500, kGap - 500},
      {"a flood: a full batch waits, just after the last sort", false, false, kFull * 40, 500, kGap - 500},
      {"an event the pause after the last sort", false, false, 100, kGap, 0},
      {"a sort is on its way", true, false, kFull * 40, kGap * 100, -1},
      {"a sort is on its way, and a window's timer is set", true, true, kFull, kGap * 100, -1},
      {"a window's timer is set", false, true, 100, kGap * 100, -1},
      {"a window's timer is set, but a full batch waits", false, true, kFull, kGap * 100, 0},
      {"a window's timer is set, a full batch waits, just after the last sort", false, true, kFull, 0, kGap},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EventDelivery::wait_to_sort(row.woken, row.timer_set, row.waiting, row.since_sort), row.wait);
  }
}

// An event emitted just after a sort, with no batch in flight and no timer set, is still sorted and
// sent: only the short pause's own wake-up is left to sort it.
TEST(EventDelivery, AnEventJustAfterASortIsStillSorted) {
  using shell::gtk::EventDelivery;
  const std::map<std::string, std::set<std::uint64_t>> listens{{"orvessa://work-event", {1}}};
  int page = 0;
  auto* view = reinterpret_cast<WebKitWebView*>(&page);
  std::vector<std::string> seen;
  EventDelivery delivery(
      "deliver",
      [&] {
        return std::vector<EventDelivery::Target>{{"main", view, &listens}};
      },
      [&](WebKitWebView*, char* text, std::function<void()> done) {
        seen.emplace_back(text);
        g_free(text);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(done)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      });
  delivery.set_loop_thread(true);
  // No window listens to the first event: its sort sends nothing. The second is emitted right after
  // that sort (a lower priority runs after it).
  delivery.emit("orvessa://unheard", "1");
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        static_cast<EventDelivery*>(data)->emit("orvessa://work-event", "2");
        return G_SOURCE_REMOVE;
      },
      &delivery, nullptr);
  // The deadline only keeps a stranded event from hanging the test (a ticker wakes the loop to look).
  const guint ticker = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (seen.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
  EXPECT_EQ(seen, std::vector<std::string>{"[[\"orvessa://work-event\",2]]"});
  // The page ends its batch before the delivery goes.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  delivery.set_loop_thread(false);
}

// Events emitted from another thread in bursts, each followed by a pause, reach the pages of two
// windows in order and each once: the last event of every burst too, with no later one to wake the
// loop for it. The main window's page ends most batches at once and holds some back; its timer for
// the next batch is set much of the time, and some events are large, so that full batches form
// while it is.
TEST(EventDelivery, EveryEventReachesItsPageOnceAndInOrder) {
  using shell::gtk::EventDelivery;
  const std::map<std::string, std::set<std::uint64_t>> main_listens{{"orvessa://work-event", {1}}};
  const std::map<std::string, std::set<std::uint64_t>> chat_listens{{"orvessa://chat-event", {1}}};
  int main_page = 0, chat_page = 0;
  auto* main_view = reinterpret_cast<WebKitWebView*>(&main_page);
  auto* chat_view = reinterpret_cast<WebKitWebView*>(&chat_page);
  // What each page was handed, and the batches it has not ended yet.
  std::map<WebKitWebView*, std::vector<std::int64_t>> seen;
  int batches = 0, held_now = 0;
  struct Held {
    std::function<void()> done;
    int* held;
  };
  EventDelivery delivery(
      "deliver",
      [&] {
        return std::vector<EventDelivery::Target>{{"main", main_view, &main_listens},
                                                  {"chat", chat_view, &chat_listens}};
      },
      [&](WebKitWebView* view, char* text, std::function<void()> done) {
        std::string_view lines(text);
        while (!lines.empty()) {
          const auto end = std::min(lines.find('\n'), lines.size());
          const auto piece = orv::json::parse(lines.substr(0, end));
          ASSERT_TRUE(piece.has_value());
          for (const auto& item : *piece) seen[view].push_back(item[1][0].get<std::int64_t>());
          lines.remove_prefix(std::min(lines.size(), end + 1));
        }
        g_free(text);
        // Every seventh batch of the main page is held for a while; the others end at once.
        const guint hold_ms = view == main_view && ++batches % 7 == 0 ? 60 : 0;
        ++held_now;
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, hold_ms,
            [](gpointer data) -> gboolean {
              auto* held = static_cast<Held*>(data);
              --*held->held;
              held->done();
              return G_SOURCE_REMOVE;
            },
            new Held{std::move(done), &held_now}, [](gpointer data) { delete static_cast<Held*>(data); });
      });
  delivery.set_loop_thread(true);
  constexpr int kBursts = 40;
  std::int64_t main_sent = 0, chat_sent = 0;
  std::atomic<bool> emitted = false;
  std::thread emitter([&] {
    const std::string large(100 * 1024, 'x');
    for (int burst = 0; burst < kBursts; ++burst) {
      const int count = 1 + (burst * 37) % 300;
      for (int i = 0; i < count; ++i) {
        const bool big = burst % 5 == 2 && i % 50 == 0;
        delivery.emit("orvessa://work-event", "[" + std::to_string(main_sent++) + ",\"" + (big ? large : "") + "\"]");
        if (i % 40 == 0) delivery.emit("orvessa://chat-event", "[" + std::to_string(chat_sent++) + "]");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(burst % 4 * 8));
    }
    emitted = true;
  });
  // The loop runs until both pages have everything and no batch is held; the deadline only keeps a
  // stranded event from hanging the test (a ticker wakes the loop to look at it).
  const guint ticker = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto complete = [&] {
    return emitted && held_now == 0 && std::ssize(seen[main_view]) == main_sent &&
           std::ssize(seen[chat_view]) == chat_sent;
  };
  while (!complete() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  emitter.join();
  g_source_remove(ticker);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  delivery.set_loop_thread(false);
  for (const auto& [view, sent] : {std::pair{main_view, main_sent}, std::pair{chat_view, chat_sent}}) {
    std::vector<std::int64_t> expected(static_cast<std::size_t>(sent));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen[view], expected) << (view == main_view ? "main" : "chat");
  }
}
