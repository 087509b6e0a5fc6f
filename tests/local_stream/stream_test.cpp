/*
 * Runs the local app against a real host process and checks what its event stream emits to the
 * page: statuses, work events, and how a stream ends or reconnects. The fixture builds the app
 * with an emit callback that records into Events and a reconnect wait that a test can hold, both
 * living in state shared with the stream threads. A test usually sets a fault on the host first,
 * then opens and subscribes, then sends a prompt and waits for a predicate over the recorded list.
 * The epoch returned by opening a task ties each status or event to one selection, so records of
 * earlier streams do not count for later ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "contract/names.h"
#include "local/commands.h"
#include "local_host/host_client.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"
#include "local_stream/event_stream.h"
#include "support/failure_texts.h"
#include "support/work_host_process.h"

using namespace orv::local;
using namespace orv::local_host;
using namespace orv::local_stream;
using orv::json::Json;
using orv::testing::WorkHostProcess;
using namespace std::chrono_literals;

namespace {

// These texts are compared whole, so a change of wording in the stream must be made here too.
const std::string kClosed = "The event stream closed. Reconnecting without resending the task.";
const std::string kGap =
    "There is a gap in the host event history. Saved turns remain available; reload after the host restores replay.";
// Arrives with the same "gap" status as kGap; the message alone tells a changed history from a
// hole in it.
const std::string kChanged = "The host event history changed or reset. Reload this task before continuing.";

// Everything the stream emits, in order, with a way to wait for what a test expects.
class Events {
 public:
  // Runs on stream threads while the test thread reads, hence the lock around every access to the
  // list.
  void add(std::string_view name, const Json& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back({std::string(name), payload});
    cv_.notify_all();
  }
  // Runs the predicate with the mutex held, on the list itself. A predicate must therefore work on
  // its argument and not call all(), events() or statuses(), which lock the same non-recursive
  // mutex. Entries are never removed, so a predicate that looks for the presence of an entry stays
  // true once it is. On time-out the result is the predicate's last answer.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(all_); });
  }
  // Returns a copy, so callers can loop over it without the lock while threads keep adding.
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
  }
  // Strips the envelope: the result holds the inner events, while statuses() keeps whole payloads
  // with their epoch and message.
  std::vector<Json> events(std::uint64_t epoch) {
    std::vector<Json> out;
    for (const auto& [name, p] : all())
      if (name == orv::contract::kEventWorkEvent && p["epoch"] == epoch) out.push_back(p["event"]);
    return out;
  }
  std::vector<Json> statuses(std::uint64_t epoch) {
    std::vector<Json> out;
    for (const auto& [name, p] : all())
      if (name == orv::contract::kEventWorkStream && p["epoch"] == epoch) out.push_back(p);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> all_;
};

// A message of "*" accepts any text, and the payload's message member is then not read at all.
bool has_status(const std::vector<std::pair<std::string, Json>>& all, std::uint64_t epoch, const std::string& status,
                const std::string& message = "*") {
  for (const auto& [name, p] : all)
    if (name == orv::contract::kEventWorkStream && p["epoch"] == epoch && p["status"] == status &&
        (message == "*" || p["message"] == message))
      return true;
  return false;
}

// A turn is over at a phase event whose data has terminal set to true; a phase event without that
// member counts as not terminal.
bool turn_ended(const std::vector<std::pair<std::string, Json>>& all, std::uint64_t epoch) {
  for (const auto& [name, p] : all)
    if (name == orv::contract::kEventWorkEvent && p["epoch"] == epoch && p["event"]["kind"] == "phase" &&
        p["event"]["data"].value("terminal", false))
      return true;
  return false;
}

// Gives each test its own host process, app and shared record, so faults and delays do not carry
// over between tests.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkEnv env;
    env.app_data_base = host_.root();
    env.work_url = host_.origin();
    env.work_state_dir = host_.state_dir();
    // Stream threads are never joined and may outlive a test by a moment: what they touch is
    // shared with them, not owned by the fixture.
    app_ = make_local_app(
        resolve_work_config(env).value(),
        [shared = shared_](std::string_view name, std::string p, const StillWanted& wanted) {
          // A page far behind: a work event waits for room while its stream still wants it.
          if (name == orv::contract::kEventWorkEvent && shared->page_behind.load()) {
            // Set before the loop, so a test that sees it knows an event has arrived and is being
            // held back.
            shared->waiting = true;
            while (shared->page_behind.load() && (!wanted || wanted())) std::this_thread::sleep_for(10ms);
            // The loop ends for two reasons: the page caught up, or the stream is no longer
            // wanted. Asking again tells them apart: an unwanted event is counted and dropped, the
            // other goes on to be recorded.
            if (wanted && !wanted()) {
              shared->given_up += 1;
              return;
            }
          }
          shared->events.add(name, Json::parse(p));
        },
        start_event_stream);
    // Reconnect waits are recorded and cut short, unless a test holds them.
    app_->reconnect_wait = [shared = shared_](orv::WakeReceiver& wake, std::chrono::milliseconds delay) {
      {
        // The delay is recorded before the hold is looked at, so a test can wait for the thread to
        // get here and then change the host while it is parked. The inner block frees the mutex
        // before the wake is waited on.
        std::unique_lock<std::mutex> lock(shared->wait_mutex);
        shared->delays.push_back(delay);
        shared->wait_cv.notify_all();
        shared->wait_cv.wait(lock, [&] { return !shared->hold; });
      }
      // Ten milliseconds stand in for the requested delay. True means the time ran out and the
      // stream may try again; any other result, such as a wake, gives false.
      return wake.wait_for(10ms) == orv::WakeResult::TimedOut;
    };
  }
  void TearDown() override {
    // Comes first: a stream thread still parked by hold() would otherwise stay in its wait. The
    // detach then names the current counter value, whichever epoch the test reached.
    release();
    local_request(app_, DetachRequest{app_->counter->load()});
  }

  std::string new_task() { return host_.call("POST", "/sessions", {{"title", "Stream test"}})["session"]["id"]; }
  // The epoch comes from the snapshot, and the subscribe must carry the same one. Failures are
  // reported with EXPECT because a function that returns a value cannot use ASSERT.
  std::uint64_t open_and_subscribe(const std::string& id) {
    const auto snapshot = local_open_session(app_, id);
    EXPECT_TRUE(snapshot) << snapshot.error();
    const std::uint64_t epoch = (*snapshot)["epoch"];
    EXPECT_EQ(*local_request(app_, SubscribeRequest{id, epoch}), Json({{"subscribed", true}}));
    return epoch;
  }
  // A failed ASSERT here returns from this helper and marks the test failed; the caller's next
  // lines still run.
  void send(const std::string& id, const std::string& prompt) {
    const auto sent = local_send(app_, id, {prompt, {}, {}});
    ASSERT_TRUE(sent) << sent.error();
  }
  void hold() {
    std::lock_guard<std::mutex> lock(shared_->wait_mutex);
    shared_->hold = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(shared_->wait_mutex);
    shared_->hold = false;
    shared_->wait_cv.notify_all();
  }
  // Counts the waits recorded since the test began, not the threads waiting now. A count of 1 is
  // met by the first reconnect wait and stays met.
  bool wait_for_reconnect_wait(std::size_t count) {
    std::unique_lock<std::mutex> lock(shared_->wait_mutex);
    return shared_->wait_cv.wait_for(lock, 20s, [&] { return shared_->delays.size() >= count; });
  }
  // The host drops the first connection after four events of a turn; the reconnection gets `faults`.
  std::uint64_t drop_then_reconnect_with(const std::string& id, const Json& faults) {
    // The order matters. The hold is in place before the stream starts, so after the drop the
    // thread parks in its reconnect wait; the new fault is set while it is parked, and release()
    // lets it connect. Without the hold, the reconnection could reach the host before the new
    // fault does.
    host_.control({{"stream", {{"drop_after", 4}}}});
    hold();
    const std::uint64_t epoch = open_and_subscribe(id);
    send(id, "hello");
    EXPECT_TRUE(wait_for_reconnect_wait(1));
    host_.control({{"stream", faults}});
    release();
    return epoch;
  }

  // The next connection stalls as `faults` say, for longer than the 20-second read time-out: the
  // stream reconnects with `text`, and the connection after works.
  std::uint64_t stalls_then_reconnects(const Json& faults, const std::string& text) {
    // Set before subscribing, so that the first connection is the one that stalls.
    host_.control({{"stream", faults}});
    const std::uint64_t epoch = open_and_subscribe(new_task());
    // The stall shows after the 20-second read time-out, which the default wait of 20 seconds
    // would race; hence 40.
    EXPECT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "reconnecting", text); }, 40s));
    EXPECT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "connected"); }));
    return epoch;
  }

  // The id of the first approval request the stream forwarded.
  std::string wait_for_consent_request() {
    // Filled inside the predicate, under the record's lock, and read after the wait has returned.
    // It stays empty if no request comes in time.
    std::string id;
    EXPECT_TRUE(events_.wait([&](auto& a) {
      for (const auto& [name, p] : a)
        if (name == orv::contract::kEventWorkEvent && p["event"]["kind"] == "consent_request") {
          id = p["event"]["data"]["id"];
          return true;
        }
      return false;
    }));
    return id;
  }
  // Event i must carry number i + 1: the first is 1, and a repeat, a hole or a swap fails at the
  // first place it shows.
  static void expect_once_in_order(const std::vector<Json>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i]["seq"], i + 1) << "event " << i;
  }

  // Owned jointly by the fixture and the app's callbacks. wait_mutex guards delays and hold; the
  // atomics are read and written without it.
  struct Shared {
    Events events;
    std::mutex wait_mutex;
    std::condition_variable wait_cv;
    std::vector<std::chrono::milliseconds> delays;
    bool hold = false;
    std::atomic<bool> page_behind{false};
    std::atomic<bool> waiting{false};  // an event waits for room
    std::atomic<int> given_up{0};
  };

  // Members are destroyed in reverse order, so the fixture lets go of the app before the shared
  // state and the host process. events_ refers into shared_ and must be declared after it.
  WorkHostProcess host_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Events& events_ = shared_->events;
  LocalApp app_;
};

}  // namespace

TEST_F(Stream, LiveEventsArriveOnceAndInOrderAcrossADroppedConnection) {
  const std::string id = new_task();
  // Six events pass before the drop, which is where the "6" asked for by the second connection
  // comes from.
  host_.control({{"stream", {{"drop_after", 6}}}});
  const std::uint64_t epoch = open_and_subscribe(id);
  ASSERT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "connected"); }));
  send(id, "list the files and read README.md");
  ASSERT_TRUE(events_.wait([&](auto& a) { return turn_ended(a, epoch); }));
  const auto events = events_.events(epoch);
  expect_once_in_order(events);
  EXPECT_EQ(events.front()["kind"], "session");
  // A complete event list alone would also pass if the connection had never dropped; this status
  // shows that it did.
  EXPECT_TRUE(has_status(events_.all(), epoch, "reconnecting", kClosed));

  // The reconnection asked for what came after the last forwarded event.
  const auto streams = host_.call("GET", "/__streams")["streams"];
  // Stops the test here if there was no second connection, since the next lines index into it.
  ASSERT_GE(streams.size(), 2u);
  EXPECT_EQ(streams[0]["after"], "0");
  EXPECT_EQ(streams[0]["last_event_id"], "0");
  EXPECT_EQ(streams[1]["after"], "6");
  EXPECT_EQ(streams[1]["last_event_id"], "6");

  // The status sequence of the first connection and the reconnection.
  const auto statuses = events_.statuses(epoch);
  EXPECT_EQ(statuses[0]["status"], "connecting");
  EXPECT_EQ(statuses[1]["status"], "connected");
}

TEST_F(Stream, ReplayFromEarlierIsDeduplicated) {
  // Four events are forwarded before the drop, then the host replays from 1. Events 1 to 4 come a
  // second time and must be swallowed, so that the record still reads 1, 2, 3, 4, 5 and on.
  const std::uint64_t epoch = drop_then_reconnect_with(new_task(), {{"replay_from", 1}});
  ASSERT_TRUE(events_.wait([&](auto& a) { return turn_ended(a, epoch); }));
  expect_once_in_order(events_.events(epoch));
  EXPECT_FALSE(has_status(events_.all(), epoch, "gap"));
}

TEST_F(Stream, ASkippedNumberEndsWithGap) {
  const std::string id = new_task();
  host_.control({{"stream", {{"skip_seq", 3}}}});
  const std::uint64_t epoch = open_and_subscribe(id);
  send(id, "hello");
  ASSERT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "gap", kGap); }));
  // Nothing can be waited for when the point is that nothing comes, so a pause gives a stray event
  // time to show.
  std::this_thread::sleep_for(200ms);
  // With 3 left out, events 1 and 2 are forwarded and 4 arrives where 3 is due, which ends the
  // stream.
  EXPECT_EQ(events_.events(epoch).size(), 2u) << "nothing after the gap";
  // Subscribing again with the same epoch starts nothing new.
  EXPECT_EQ(*local_request(app_, SubscribeRequest{id, epoch}), Json({{"subscribed", true}}));
  std::this_thread::sleep_for(200ms);
  // A new stream would begin with a connecting status, and the last entry would no longer be the
  // gap.
  EXPECT_EQ(events_.statuses(epoch).back()["status"], "gap");
}

TEST_F(Stream, AChangedEventEndsWithTheChangedText) {
  // Event 2 was forwarded before the drop and comes back with other content, so it is neither a
  // repeat nor the next event.
  const std::uint64_t epoch = drop_then_reconnect_with(new_task(), {{"replay_from", 1}, {"mutate_seq", 2}});
  ASSERT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "gap", kChanged); }));
}

TEST_F(Stream, FatalEventProblems) {
  struct Row {
    Json fault;
    std::string text;
  };
  // Every row ends in the same "gap" status, so the text is what tells the causes apart.
  const std::vector<Row> rows = {
      {{{"oversized_line", true}}, "The host event line exceeded the supported size."},
      {{{"oversized_event", true}}, "The host event exceeded the supported size. Reload the task."},
      {{{"invalid_utf8", true}}, "The host event stream contains invalid text."},
      {{{"invalid_event", true}}, "The host sent an invalid event. Reload the task to recover."},
      {{{"unknown_kind", true}}, "The host sent an unsupported event. Reload the task to recover."},
      {{{"bad_seq", true}}, "The host sent an unsupported event. Reload the task to recover."},
      {{{"missing_member", true}}, "The host sent an invalid task event. Reload the task to recover."},
  };
  for (const auto& r : rows) {
    // A new task for each row brings a new epoch, which keeps the statuses of earlier rows from
    // satisfying this one.
    const std::string id = new_task();
    host_.control({{"stream", r.fault}});
    const std::uint64_t epoch = open_and_subscribe(id);
    EXPECT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "gap", r.text); })) << r.fault.dump();
    // Read straight after the gap status is seen, so the flag must already be down when that
    // status is emitted. Approvals are refused while no stream is attached.
    EXPECT_FALSE((**app_->slot.lock())->attached->load());
  }
}

TEST_F(Stream, AnswersThatAreNotAStreamReconnect) {
  struct Row {
    Json fault;
    std::string text;
  };
  // Unlike the fatal rows, these answers leave the stream trying. A 204 is a success code yet
  // carries no stream, so it is treated as a failed attempt too.
  const std::vector<Row> rows = {
      {{{"status", 404}}, "That task or approval is no longer available. Reload the task before acting."},
      {{{"status", 204}}, "The local host could not confirm this action. Check task history before retrying."},
      {{{"content_type", "text/plain"}}, "The local host did not return a supported event stream."},
  };
  for (const auto& r : rows) {
    const std::string id = new_task();
    host_.control({{"stream", r.fault}});
    const std::uint64_t epoch = open_and_subscribe(id);
    EXPECT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "reconnecting", r.text); })) << r.fault.dump();
    EXPECT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "connected"); })) << "the next attempt works";
  }
}

TEST_F(Stream, ReconnectWaitsGrowAndNeverReset) {
  // The delay is 500 ms times the attempt, up to 2500 ms: attempt 5 reaches the limit and attempt
  // 9 stays there.
  EXPECT_EQ(reconnect_delay(1), 500ms);
  EXPECT_EQ(reconnect_delay(5), 2500ms);
  EXPECT_EQ(reconnect_delay(9), 2500ms);
  const std::string id = new_task();
  host_.control({{"stream", {{"status", 503}, {"times", 2}}}});
  const std::uint64_t epoch = open_and_subscribe(id);
  // Two refused attempts, then connections that work and are dropped by the host each time.
  for (std::size_t connected = 1; connected <= 4; ++connected) {
    // Each drop waits for the next connected status, so one drop cannot fall between connections
    // and leave the count of waits short.
    ASSERT_TRUE(events_.wait([&](auto& a) {
      std::size_t n = 0;
      for (const auto& [name, p] : a) n += name == orv::contract::kEventWorkStream && p["status"] == "connected";
      return n >= connected;
    }));
    host_.control({{"drop_streams", true}});
  }
  ASSERT_TRUE(wait_for_reconnect_wait(6));
  // The stream may still be adding delays, so the list is read under its mutex and just the first
  // six are compared.
  std::lock_guard<std::mutex> lock(shared_->wait_mutex);
  // The two refusals give 500 and 1000, and the four drops give 1500, 2000, 2500 and 2500. The
  // 1500 after the first working connection shows that connecting does not start the count again.
  EXPECT_EQ(std::vector(shared_->delays.begin(), shared_->delays.begin() + 6),
            (std::vector{500ms, 1000ms, 1500ms, 2000ms, 2500ms, 2500ms}));
  EXPECT_TRUE(has_status(events_.all(), epoch, "reconnecting", kClosed));
}

TEST_F(Stream, ApprovalsWhileAttached) {
  const std::string id = new_task();
  const std::uint64_t epoch = open_and_subscribe(id);
  ASSERT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "connected"); }));
  send(id, "write a note please");
  const std::string request_id = wait_for_consent_request();
  // A well-formed id that was never requested is refused, and the real request below is still open
  // afterwards.
  EXPECT_EQ(local_consent(app_, id, epoch, "0f8fad5b-d9cb-469f-a165-70867728950e", "allow").error(),
            "That approval is no longer pending in the current task.");
  const auto decided = local_consent(app_, id, epoch, request_id, "allow");
  ASSERT_TRUE(decided) << decided.error();
  EXPECT_EQ((*decided)["resolved"], true);
  // The first decision used up the request, so the same answer sent again is refused like an
  // unknown id.
  EXPECT_EQ(local_consent(app_, id, epoch, request_id, "allow").error(),
            "That approval is no longer pending in the current task.");
  ASSERT_TRUE(events_.wait([&](auto& a) { return turn_ended(a, epoch); }));
  bool diff = false;
  // Looks for the member before reading it, since tool results need not have a diff.
  for (const auto& e : events_.events(epoch))
    if (e["kind"] == "tool_result" && e["data"].contains("diff")) diff = e["data"]["diff"]["path"] == "NOTES.md";
  EXPECT_TRUE(diff);
}

TEST_F(Stream, WithoutTheAttachedLineDecisionsStayRefused) {
  const std::string id = new_task();
  host_.control({{"stream", {{"no_attached", true}}}});
  const std::uint64_t epoch = open_and_subscribe(id);
  send(id, "write a note");
  const std::string request_id = wait_for_consent_request();
  // An event has already been forwarded by now, so the missing status is not merely late:
  // forwarding events does not by itself count as attached.
  EXPECT_FALSE(has_status(events_.all(), epoch, "connected"));
  // The request id is the right one; the refusal comes from the stream not being attached, and its
  // text differs from the one for an unknown id.
  EXPECT_EQ(local_consent(app_, id, epoch, request_id, "allow").error(),
            "Reload the current task before deciding an approval.");
}

TEST_F(Stream, DetachOrANewOpenEndsTheThreadSilently) {
  const std::string a = new_task();
  const std::uint64_t first = open_and_subscribe(a);
  ASSERT_TRUE(events_.wait([&](auto& all) { return has_status(all, first, "connected"); }));
  // A second subscribe for the same selection starts nothing.
  EXPECT_EQ(*local_request(app_, SubscribeRequest{a, first}), Json({{"subscribed", true}}));
  // An epoch below the current one is refused, whereas the repeated subscribe above succeeds
  // without effect.
  EXPECT_EQ(local_request(app_, SubscribeRequest{a, first - 1}).error(),
            "That stream belongs to a previous task selection.");

  const std::string b = new_task();
  const std::uint64_t second = open_and_subscribe(b);  // raises the counter: the first thread ends
  ASSERT_TRUE(events_.wait([&](auto& all) { return has_status(all, second, "connected"); }));
  send(a, "hello");  // sending needs no selection; the old stream must not report it
  // Detaches before the prompt is sent to the second task, so none of that turn's events may
  // appear.
  ASSERT_TRUE(local_request(app_, DetachRequest{second}));
  send(b, "hello");
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(events_.events(first).empty());
  EXPECT_TRUE(events_.events(second).empty());
  // The count also rules out a closing or reconnecting status: a stream that is replaced or
  // detached ends without a word.
  EXPECT_EQ(events_.statuses(first).size(), 2u) << "connecting, connected: nothing after";
  EXPECT_EQ(events_.statuses(second).size(), 2u);
}

TEST_F(Stream, TheTokenNeverReachesAPayload) {
  const std::string id = new_task();
  const std::uint64_t epoch = open_and_subscribe(id);
  const std::string token = host_.token();
  send(id, "please echo " + token + " back");
  // The token is random text, and the host picks its tools by the words a prompt holds: now and
  // then a token holds "run" or "edit", and the turn then waits for an approval. Each is denied.
  std::set<std::string> decided;
  // Each pass waits for an undecided request or the end of the turn. The end is checked first, so
  // a request still open in the record is not answered once the turn is over. Denied ids are
  // remembered because the record keeps their events, and the predicate would find them again.
  for (;;) {
    std::string pending;
    ASSERT_TRUE(events_.wait([&](auto& a) {
      for (const auto& [name, p] : a) {
        if (name != orv::contract::kEventWorkEvent || p["epoch"] != epoch || p["event"]["kind"] != "consent_request")
          continue;
        const std::string request = p["event"]["data"]["id"];
        if (!decided.contains(request)) pending = request;
      }
      return !pending.empty() || turn_ended(a, epoch);
    }));
    if (turn_ended(events_.all(), epoch)) break;
    decided.insert(pending);
    const auto denied = local_consent(app_, id, epoch, pending, "deny");
    ASSERT_TRUE(denied) << denied.error();
  }
  // Finding no token would prove little if the prompt had never been echoed, so the redacted echo
  // must be seen as well.
  bool redacted = false;
  for (const auto& [name, p] : events_.all()) {
    // Searches the whole payload of every record, statuses included, not just the text of the
    // echo.
    const std::string text = orv::json::dump(p);
    EXPECT_EQ(text.find(token), std::string::npos);
    redacted = redacted || text.find("please echo [redacted] back") != std::string::npos;
  }
  EXPECT_TRUE(redacted);
}

TEST_F(Stream, ASilentStreamTimesOutAndReconnects) {
  // The silence of 23 seconds outlasts the 20-second read time-out by three.
  stalls_then_reconnects({{"silent_ms", 23000}},
                         "The event stream timed out. Reconnecting without resending the task.");
}

// A host that takes the connection and never sends an answer's head gave no answer.
TEST_F(Stream, AHeadThatNeverComesIsNoAnswer) {
  // The delay is as long as in the silent case, but it falls before the answer's head, and so the
  // text is that of a lost connection and not of a time-out.
  const std::uint64_t epoch = stalls_then_reconnects(
      {{"head_delay_ms", 23000}}, "The local event stream disconnected. Reconnecting without resending the task.");
  const auto statuses = events_.statuses(epoch);
  ASSERT_GE(statuses.size(), 2u);
  // The second status follows connecting directly, so no connected status came between them.
  EXPECT_EQ(statuses[1]["status"], "reconnecting") << "never connected before";
}

// Lines end with LF: a host that ends them with CR alone sends one line, which is bounded like
// any other and never tells that the stream is live.
TEST_F(Stream, LinesEndingInCarriageReturnsAloneAreOneBoundedLine) {
  const std::string id = new_task();
  host_.control({{"stream", {{"cr_only", true}, {"oversized_line", true}}}});
  const std::uint64_t epoch = open_and_subscribe(id);
  EXPECT_TRUE(events_.wait(
      [&](auto& a) { return has_status(a, epoch, "gap", "The host event line exceeded the supported size."); }));
  EXPECT_FALSE(has_status(events_.all(), epoch, "connected"));
  EXPECT_TRUE(events_.events(epoch).empty());
}

// A line that never ends, with a byte now and then, holds the thread in a read; a detach still
// ends the connection at once, and nothing is emitted after it.
TEST_F(Stream, ALineThatNeverEndsDoesNotHoldUpADetach) {
  const std::string id = new_task();
  host_.control({{"stream", {{"unterminated_ms", 200}}}});
  const std::uint64_t epoch = open_and_subscribe(id);
  ASSERT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "connected"); }));
  // Asks the host for its own view of the latest connection, since the app emits nothing when a
  // detached stream closes.
  const auto open = [&] {
    const auto streams = host_.call("GET", "/__streams")["streams"];
    return !streams.empty() && streams.back()["open"] == true;
  };
  // Shows that the host does report the connection as open, so that the later false means it was
  // closed.
  ASSERT_TRUE(open());
  ASSERT_TRUE(local_request(app_, DetachRequest{epoch}));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (open() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(open()) << "the connection outlived the detach";
  EXPECT_EQ(events_.statuses(epoch).size(), 2u) << "connecting, connected: nothing after";
  EXPECT_TRUE(events_.events(epoch).empty());
}

// An event waiting for room at a page far behind is given up once its stream ends: a detach ends
// the wait, and nothing of that stream reaches the page after it.
TEST_F(Stream, ADetachEndsAnEventsWaitForRoom) {
  const std::string id = new_task();
  const std::uint64_t epoch = open_and_subscribe(id);
  ASSERT_TRUE(events_.wait([&](auto& a) { return has_status(a, epoch, "connected"); }));
  // Raised once the stream is connected and before the prompt, so the turn's first event is the
  // one held. Statuses are not held back by this flag.
  shared_->page_behind = true;
  send(id, "hello");
  const auto waiting_by = std::chrono::steady_clock::now() + 20s;
  while (!shared_->waiting.load() && std::chrono::steady_clock::now() < waiting_by) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(shared_->waiting.load()) << "no event of the turn came";
  ASSERT_TRUE(local_request(app_, DetachRequest{epoch}));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (shared_->given_up.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Exactly one: the stream handed over a single event, and after the detach it must not bring the
  // next one.
  EXPECT_EQ(shared_->given_up.load(), 1) << "the event still waited after the detach";
  // Makes room again, so that an event still waiting or sent late would now be recorded and fail
  // the checks below.
  shared_->page_behind = false;
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events_.events(epoch).empty());
  EXPECT_EQ(events_.statuses(epoch).size(), 2u) << "connecting, connected: nothing after";
}
