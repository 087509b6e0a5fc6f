#include "shell/gtk/event_delivery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "base/json.h"

namespace shell::gtk {

// What a window's timer for its next batch reports to.
struct EventDelivery::Sent {
  EventDelivery* delivery;
  std::string label;
};

namespace {

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  // A page that went away meanwhile also ends the batch; its events are gone with it.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  (*done)();
}

// The page's delivery function, called with the batch's text as its argument.
EventDelivery::PageCall call_deliver_function(const std::string& deliver_function) {
  // One constant body, so the page compiles it once; the batch travels as its argument.
  return [body = "return window[" + orv::json::dump(orv::json::Json(deliver_function)) + "](batch);"](
             WebKitWebView* view, char* batch_text, std::function<void()> done) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "batch", g_variant_new_take_string(batch_text));
    // The call does not take the arguments' floating reference: ours is dropped once it returns,
    // or every batch would stay in memory.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), args, nullptr,
                                                   nullptr, nullptr, on_called,
                                                   new std::function<void()>(std::move(done)));
    g_variant_unref(args);
  };
}

}  // namespace

EventDelivery::EventDelivery(std::string deliver_function, Targets targets, PageCall call)
    : targets_(std::move(targets)), call_(call ? std::move(call) : call_deliver_function(deliver_function)) {}

EventDelivery::~EventDelivery() {
  for (auto& [label, box] : outboxes_)
    if (box.timer != 0) g_source_remove(box.timer);
  std::lock_guard<std::mutex> lock(mutex_);
  if (sort_source_ != 0) g_source_remove(sort_source_);
}

void EventDelivery::set_loop_thread(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  loop_running_ = running;
  loop_thread_ = std::this_thread::get_id();
  room_.notify_all();
}

bool EventDelivery::emit(std::string_view event, std::string payload_json, std::chrono::steady_clock::time_point until,
                         const std::function<bool()>& wanted) {
  // A raw line break can only be white space between a JSON text's tokens (inside a string it is
  // escaped): a space reads the same, and line breaks are left to separate a batch's pieces. Done
  // here, on the emitting thread, not on the main loop's.
  // (Looked for first: a payload written by our own JSON writer has none.)
  const auto has = [&](char c) { return std::memchr(payload_json.data(), c, payload_json.size()) != nullptr; };
  if (has('\n')) std::ranges::replace(payload_json, '\n', ' ');
  if (has('\r')) std::ranges::replace(payload_json, '\r', ' ');
  // The text waits in the outbox as it is, so a string with much room to spare is trimmed here:
  // the backlog's bound counts the text's length.
  if (payload_json.capacity() > payload_json.size() + payload_json.size() / 4 + 64) payload_json.shrink_to_fit();
  std::unique_lock<std::mutex> lock(mutex_);
  // The loop's own thread must never wait here: it is the one that makes room.
  while (queue_bytes_ + outbox_bytes_ > kMaxQueuedBytes && loop_running_ &&
         std::this_thread::get_id() != loop_thread_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;  // the caller's own deadline comes first
    room_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(200), until - now));
    if (wanted && !wanted()) return false;  // and so does its own change of mind, after each wait
  }
  queue_bytes_ += event.size() + payload_json.size();
  queue_.emplace_back(std::string(event), std::move(payload_json));
  schedule_sort_locked();
  return true;
}

gint64 EventDelivery::wait_to_sort(bool already_woken, bool timer_set, std::size_t waiting_bytes,
                                   gint64 since_sort_us) {
  if (already_woken || (timer_set && waiting_bytes < kMaxBatchBytes)) return -1;
  return since_sort_us >= kMinSortGapUs ? 0 : kMinSortGapUs - since_sort_us;
}

void EventDelivery::schedule_sort_locked() {
  if (queue_.empty()) return;
  const gint64 wait_us =
      wait_to_sort(sort_source_ != 0, timer_set_, queue_bytes_ + most_unsent_, g_get_monotonic_time() - last_sort_);
  if (wait_us < 0) return;
  // Any thread may add a source to the loop. The loop's thread forgets the id (when the source runs)
  // or removes the source only with the lock held, so an id kept here is always a live source.
  sort_source_ = wait_us == 0 ? g_idle_add_full(G_PRIORITY_DEFAULT, on_drain, this, nullptr)
                              : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
                                                   on_drain, this, nullptr);
}

void EventDelivery::publish() {
  std::size_t total = 0, most = 0;
  bool any = false;
  for (const auto& [label, box] : outboxes_) {
    total += box.bytes + box.in_flight;
    most = std::max(most, box.bytes);
    any = any || box.timer != 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_bytes_ = total;
  timer_set_ = any;
  most_unsent_ = most;
  last_sort_ = g_get_monotonic_time();
  room_.notify_all();
  // What was emitted during the sort, with no timer to take it.
  schedule_sort_locked();
}

gboolean EventDelivery::on_drain(gpointer self) {
  auto* delivery = static_cast<EventDelivery*>(self);
  {
    std::lock_guard<std::mutex> lock(delivery->mutex_);
    delivery->sort_source_ = 0;  // ends with this call
  }
  delivery->drain();
  return G_SOURCE_REMOVE;
}

void EventDelivery::route(std::vector<std::pair<std::string, std::string>>& events, const std::vector<Target>& targets,
                          QuotedNames& quoted_names, const std::function<void(const std::string&, Item)>& take) {
  for (auto& [event, payload] : events) {
    const Target* last = nullptr;  // the last window that takes it gets the payload itself
    for (const auto& t : targets)
      if (t.listeners->contains(event)) last = &t;
    if (last == nullptr) continue;
    auto quoted = quoted_names.find(event);
    if (quoted == quoted_names.end())
      quoted = quoted_names.emplace(event, orv::json::dump(orv::json::Json(event))).first;
    for (const auto& t : targets) {
      if (!t.listeners->contains(event)) continue;
      take(t.label, Item{&quoted->second, &t == last ? std::move(payload) : payload});
      if (&t == last) break;
    }
  }
}

// Sorts what was queued into the outboxes of the windows that listen to it.
void EventDelivery::drain() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
    queue_bytes_ = 0;
    // A sort already on its way (for a later time) has nothing left to do.
    if (sort_source_ != 0) g_source_remove(std::exchange(sort_source_, 0));
  }
  route(batch, targets_(), quoted_names_, [this](const std::string& label, Item item) {
    Outbox& box = outboxes_[label];
    box.bytes += item.size();
    box.items.push_back(std::move(item));
  });
  for (auto& [label, box] : outboxes_)
    if (!box.items.empty()) send(label);
  publish();
}

gboolean EventDelivery::on_timer(gpointer data) {
  auto* sent = static_cast<Sent*>(data);
  Outbox& box = sent->delivery->outboxes_[sent->label];
  box.timer = 0;
  // What came while the timer was set waits unsorted; it goes with this batch. (Sorting sends
  // this window's batch, and any other window's whose turn it is.)
  sent->delivery->drain();
  return G_SOURCE_REMOVE;
}

gint64 EventDelivery::wait_for_next_batch(int flights, std::size_t waiting_bytes, gint64 since_last_us) {
  if (waiting_bytes == 0 || flights >= kMaxInFlight) return -1;
  if (waiting_bytes >= kMaxBatchBytes || since_last_us >= kMinIntervalUs) return 0;
  return kMinIntervalUs - since_last_us;
}

// Hands the window's waiting events to its page as one batch, when wait_for_next_batch says so; a
// timer sends them when the interval is over, unless a full batch comes first.
void EventDelivery::send(const std::string& label) {
  Outbox& box = outboxes_[label];
  const gint64 now = g_get_monotonic_time();
  const gint64 wait_us = wait_for_next_batch(box.flights, box.bytes, now - box.last_start);
  if (wait_us != 0) {
    if (wait_us > 0 && box.timer == 0) {
      box.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000), on_timer,
                                     new Sent{this, label}, [](gpointer sent) { delete static_cast<Sent*>(sent); });
    }
    return;
  }
  if (box.timer != 0) {
    g_source_remove(box.timer);
    box.timer = 0;
  }
  WebKitWebView* view = nullptr;
  for (const auto& t : targets_())
    if (t.label == label) view = t.view;
  if (view == nullptr) {
    box.items.clear();
    box.bytes = 0;
    return;
  }

  const BatchText batch = take_batch(box.items);
  const std::size_t taken = batch.taken;
  box.bytes -= taken;
  box.in_flight += taken;
  box.flights += 1;
  box.last_start = now;
  call_(view, batch.text, [this, label, taken] { finished(label, taken); });
  // Another batch may follow at once when a full one waits.
  send(label);
}

EventDelivery::BatchText EventDelivery::take_batch(std::deque<Item>& items) {
  // How many items, and the text's length, first; then the text, into a buffer of that size.
  std::size_t count = 0, taken = 0, length = 0, piece = 0;
  for (const Item& item : items) {
    const std::size_t size = item.size();
    if (taken > 0 && taken + size > kMaxBatchBytes) break;
    if (piece > 0 && piece + size > kPieceBytes) {
      length += 2;  // "]\n"
      piece = 0;
    }
    length += 1 + size;  // "[" or "," before it
    piece += size;
    taken += size;
    ++count;
  }
  length += 1;  // "]"
  char* text = static_cast<char*>(g_malloc(length + 1));
  char* at = text;
  piece = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = items.front();
    const std::size_t size = item.size();
    if (piece > 0 && piece + size > kPieceBytes) {
      *at++ = ']';
      *at++ = '\n';
      piece = 0;
    }
    *at++ = piece == 0 ? '[' : ',';
    *at++ = '[';
    at = std::copy(item.name->begin(), item.name->end(), at);
    *at++ = ',';
    at = std::copy(item.payload.begin(), item.payload.end(), at);
    *at++ = ']';
    piece += size;
    items.pop_front();
  }
  *at++ = ']';
  *at = '\0';
  return {text, length, taken};
}

void EventDelivery::finished(const std::string& label, std::size_t bytes) {
  Outbox& box = outboxes_[label];
  box.flights -= 1;
  box.in_flight -= bytes;
  // What came meanwhile and waits unsorted (for another window's timer) may go with the next batch,
  // which this page can take now.
  drain();
}

}  // namespace shell::gtk
