// Pushed events on their way to the pages. Events from any thread are queued, sorted per window
// by the events its page listens to, and handed over in batches: a few in flight per window, and
// at most one a frame unless a full one waits, so a page that falls behind gets full batches
// instead of a backlog of small ones. When the pages are far behind, emitting waits, so a
// flooding producer is slowed down instead of filling memory.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace shell::gtk {

class EventDelivery {
 public:
  // A window that may receive events: its view and the events its page listens to now.
  struct Target {
    std::string label;
    WebKitWebView* view;
    const std::map<std::string, std::set<std::uint64_t>>* listeners;
  };
  using Targets = std::function<std::vector<Target>()>;

  // Bytes of events waiting for the pages beyond which emit() waits.
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
  // The most one batch carries (a single larger event still goes alone). The page's engine copies a
  // batch's text twice into fresh memory before the page reads it, in one task of its main thread;
  // a quarter of a megabyte keeps that task short, and the page's calls answered between batches.
  static constexpr std::size_t kMaxBatchBytes = 256 * 1024;
  // A batch is written as pieces of about this size, each a JSON array on a line of its own: the
  // page reads one piece at a time, with its other work in between, so this bounds the longest
  // stretch it spends reading before it can answer anything.
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  // Batches on their way to one page at a time: the next ones are there when the page ends one.
  static constexpr int kMaxInFlight = 4;
  // The shortest time between two batches to one window, unless a full batch is waiting: a page
  // that keeps up gets at most one batch a frame, and one that falls behind gets full batches as
  // fast as it ends them.
  static constexpr gint64 kMinIntervalUs = 16'000;
  // When the next batch goes to a window (see kMaxInFlight and kMinIntervalUs): -1 not now (no
  // events wait, or enough batches are in flight; the end of one sends the next), 0 at once, or
  // after this many microseconds.
  static gint64 wait_for_next_batch(int flights, std::size_t waiting_bytes, gint64 since_last_us);
  // The shortest time between two sorts of the queue. While a page has enough batches in flight,
  // no timer is set for it, and sorting sends nothing; without this pause, every event emitted
  // during a flood woke the loop to be sorted alone, thousands of times a second, each
  // wake-up taking the processor from the threads that draw the pages.
  static constexpr gint64 kMinSortGapUs = 2'000;
  // When the main loop sorts what was emitted (-1: no wake-up needed, 0: at once, or in this many
  // microseconds): kMinSortGapUs after the last sort (`since_sort_us` ago) at the earliest. None is
  // needed while a sort is already on its way (`already_woken`), nor while a window's timer for its
  // next batch is set (`timer_set`; any window's, as the event may be for another): that timer
  // sorts what came meanwhile before it sends, at most kMinIntervalUs later, so a stream of small
  // events wakes the loop about once a batch instead of once an event. Unless what waits
  // (`waiting_bytes`: the events not sorted yet, and the most that one window has sorted and not
  // sent) makes a full batch, as a full batch goes without waiting for the timer.
  static gint64 wait_to_sort(bool already_woken, bool timer_set, std::size_t waiting_bytes, gint64 since_sort_us);

  // How a batch reaches a page: hands `batch_text` (from g_malloc, the callee's to free) to the page
  // of `view`, and calls `done` on the main loop once the page has taken it or is gone; never from
  // within the call itself.
  using PageCall = std::function<void(WebKitWebView* view, char* batch_text, std::function<void()> done)>;

  // `deliver_function` names the page function that takes a batch's JSON text. A test may hand
  // batches to a page of its own instead (`call`).
  EventDelivery(std::string deliver_function, Targets targets, PageCall call = {});
  ~EventDelivery();

  // Any thread. Queues a named event with a JSON payload; may wait while the pages are far behind
  // (never on the thread that runs the GTK main loop), but not past `until`, and not once `wanted`
  // (when given, asked again at least every 200 ms while waiting) says the emitter no longer wants
  // the event: an event that finds no room by then is dropped, and false says so. `wanted` is asked
  // with the delivery's lock held, so it only reads (flags, counters) and never emits.
  bool emit(std::string_view event, std::string payload_json,
            std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(),
            const std::function<bool()>& wanted = {});

  // The GTK main loop runs from here on (true) or no more (false); while it does not, emit()
  // never waits.
  void set_loop_thread(bool running);

  // One event for one window: written into a batch as ["name",payload]. The payload is the one
  // emitted (moved, not copied, unless several windows take the event); the name is the event's
  // JSON text, which outlives the item.
  struct Item {
    const std::string* name;
    std::string payload;
    // The bytes it takes in a batch, brackets and comma included.
    std::size_t size() const { return name->size() + payload.size() + 3; }
  };

  // One batch taken from the front of `items` (at least one): up to kMaxBatchBytes of items (a
  // larger first item goes alone), written as pieces of up to kPieceBytes (a larger item is a
  // piece alone), each a JSON array "[item,item,...]" on a line of its own. The text is written
  // once into a buffer from g_malloc, which the caller owns; `taken` counts the bytes of the
  // items taken.
  struct BatchText {
    char* text;
    std::size_t length;
    std::size_t taken;
  };
  static BatchText take_batch(std::deque<Item>& items);

  // Event name -> its JSON text; items point into it, so entries are never removed.
  using QuotedNames = std::map<std::string, std::string, std::less<>>;
  // Sorts emitted events ([name, payload] each, in order) into items for the windows that listen
  // to them, handing each to `take` with the window's label, in order; an event nobody listens to
  // gives none. The payload is moved into the last window's item and copied for the others.
  static void route(std::vector<std::pair<std::string, std::string>>& events, const std::vector<Target>& targets,
                    QuotedNames& quoted_names, const std::function<void(const std::string&, Item)>& take);

 private:
  struct Outbox {
    std::deque<Item> items;
    std::size_t bytes = 0;
    std::size_t in_flight = 0;  // bytes of the batches the page has not ended yet
    int flights = 0;            // those batches
    gint64 last_start = 0;
    guint timer = 0;
  };
  struct Sent;

  static gboolean on_drain(gpointer self);
  static gboolean on_timer(gpointer data);
  // Sorts what was queued into the windows' outboxes and sends what may go; every send happens
  // inside it, so it ends by publishing the outboxes' state for emit().
  void drain();
  void send(const std::string& label);
  // The page of `label` has taken a batch of `bytes`.
  void finished(const std::string& label, std::size_t bytes);
  // Main thread, at the end of drain(): tells emit() how much the outboxes hold, whether a window's
  // timer is set and the most one window has sorted and not sent; if no timer is set, events queued
  // meanwhile are sorted soon.
  void publish();
  // With the lock held: has the loop sort the queue when wait_to_sort says, if it does not yet.
  void schedule_sort_locked();

  Targets targets_;
  PageCall call_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<std::pair<std::string, std::string>> queue_;
  std::size_t queue_bytes_ = 0;   // waiting to be sorted
  std::size_t outbox_bytes_ = 0;  // sorted, waiting or in flight
  guint sort_source_ = 0;         // the loop's source for the next sort, if one is on its way
  bool timer_set_ = false;        // some window's timer for its next batch is set (see wait_to_sort)
  gint64 last_sort_ = 0;          // when the last sort ended (monotonic microseconds)
  std::size_t most_unsent_ = 0;   // the most one window has sorted and not sent
  bool loop_running_ = false;
  std::thread::id loop_thread_;
  QuotedNames quoted_names_;                // main thread only; declared first, as items point into it
  std::map<std::string, Outbox> outboxes_;  // main thread only
};

}  // namespace shell::gtk
