#include "local_stream/event_stream.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "local/host_client.h"
#include "local_stream/journal.h"
#include "local_stream/sse_reader.h"
#include "local_stream/work_event.h"

namespace orv::local_stream {
namespace {

constexpr std::string_view kRouteInvalid = "The local stream route is invalid.";
constexpr std::string_view kDisconnected =
    "The local event stream disconnected. Reconnecting without resending the task.";
constexpr std::string_view kNotEventStream = "The local host did not return a supported event stream.";
constexpr std::string_view kTimedOut = "The event stream timed out. Reconnecting without resending the task.";
constexpr std::string_view kClosed = "The event stream closed. Reconnecting without resending the task.";
constexpr std::string_view kNotDecoded = "The host event could not be decoded.";

using json::Json;

class Stream {
 public:
  explicit Stream(StreamInputs inputs) : in_(std::move(inputs)), http_stop_(std::make_shared<platform::HttpStop>()) {
    // A detach drops the wake-up sender: that also ends a connection that is waiting for bytes.
    in_.wake.set_on_disconnect([stop = http_stop_] { stop->stop(); });
  }

  void run();

 private:
  enum class End { None, Silent, Fatal };

  bool alive() const { return !in_.stop->load() && in_.counter->load() == in_.epoch; }

  void emit_status(std::string_view status, std::string_view message) {
    if (!alive() || !in_.emit) return;
    in_.emit(kWorkStreamName,
             Json{{"session_id", in_.task_id}, {"epoch", in_.epoch}, {"status", status}, {"message", message}});
  }

  void fatal(std::string_view text) {
    end_ = End::Fatal;
    fatal_text_ = std::string(text);
  }

  SseReader::Step process_event(std::string_view data);
  void track_approvals(const WorkEvent& event);
  // Returns false when the thread must end instead of reconnecting.
  bool reconnect(std::string_view text);
  void connect_once();

  StreamInputs in_;
  std::shared_ptr<platform::HttpStop> http_stop_;
  EventJournal journal_;
  int attempt_ = 0;
  std::string token_;
  End end_ = End::None;
  std::string fatal_text_;
  std::optional<std::string> head_problem_;
};

void Stream::track_approvals(const WorkEvent& event) {
  auto pending = in_.approvals->lock();
  if (!pending) return;  // an unusable set is left alone
  const auto id = json::string_member(event.data, "id");
  if (event.kind == "consent_request") {
    (*pending)->insert(*local::parse_task_id(*id));
  } else if (event.kind == "consent_resolved") {
    if (auto canonical = local::parse_task_id(id.value_or(""))) (*pending)->erase(*canonical);
  } else if (event.kind == "error" || event.kind == "session") {
    (*pending)->clear();
  } else if (event.kind == "phase") {
    const Json* terminal = json::member(event.data, "terminal");
    if (terminal != nullptr && terminal->is_boolean() && terminal->get<bool>()) (*pending)->clear();
  }
}

SseReader::Step Stream::process_event(std::string_view data) {
  auto event = parse_work_event(data);
  if (!event) {
    fatal(problem_text(event.error()));
    return SseReader::Step::Stop;
  }
  const std::string encoding = canonical_encoding(*event);
  if (encoding.empty()) {
    fatal(kNotDecoded);
    return SseReader::Step::Stop;
  }
  switch (journal_.offer_event(event->seq, event_digest(encoding))) {
    case Offer::Duplicate:
      return SseReader::Step::Continue;
    case Offer::Gap:
      fatal(kGapText);
      return SseReader::Step::Stop;
    case Offer::Changed:
      fatal(kChangedText);
      return SseReader::Step::Stop;
    case Offer::Accepted:
      break;
  }
  track_approvals(*event);
  Json payload = {{"session_id", in_.task_id},
                  {"epoch", in_.epoch},
                  {"event", {{"seq", event->seq}, {"at", std::move(event->at)}, {"kind", std::move(event->kind)},
                             {"data", std::move(event->data)}}}};
  local::redact_host_value_in_place(payload, token_);
  if (!alive()) {
    end_ = End::Silent;
    return SseReader::Step::Stop;
  }
  if (in_.emit) in_.emit(kWorkEventName, payload);
  return SseReader::Step::Continue;
}

bool Stream::reconnect(std::string_view text) {
  in_.attached->exchange(false);
  emit_status("reconnecting", text);
  attempt_ = std::min(attempt_, 4) + 1;
  const auto delay = reconnect_delay(attempt_);
  if (in_.wait) return in_.wait(in_.wake, delay);
  return in_.wake.wait_for(delay) == WakeResult::TimedOut;
}

void Stream::connect_once() {
  const local::WorkConfig& config = *in_.config;
  auto token = local::read_host_token(config.state_dir);
  if (!token) {
    head_problem_ = token.error();
    return;
  }
  token_ = std::move(*token);
  const std::string after = std::to_string(journal_.last_seq());
  const auto url = Url::parse("/sessions/" + in_.task_id + "/stream?after=" + after, &config.endpoint);
  if (!url) {
    head_problem_ = std::string(kRouteInvalid);
    return;
  }
  platform::HttpRequest request;
  request.url = url->href();
  request.headers = {{"Authorization", "Bearer " + token_},
                     {"Accept", "text/event-stream"},
                     {"Last-Event-ID", after}};

  SseReader reader({
      .before_line = [this] {
        if (alive()) return SseReader::Step::Continue;
        end_ = End::Silent;
        return SseReader::Step::Stop;
      },
      .on_attached = [this] {
        in_.attached->exchange(true);
        emit_status("connected", "");
        return SseReader::Step::Continue;
      },
      .on_event = [this](std::string_view data) { return process_event(data); },
      .on_fatal = [this](std::string_view text) { fatal(text); },
  });

  const auto on_head = [this](const platform::HttpHead& head) {
    if (head.status != 200) {
      head_problem_ = local::host_status_text(head.status);
      return false;
    }
    const std::string type = text::ascii_lower(head.headers.get("Content-Type").value_or(""));
    if (type.size() < 17 || !type.starts_with("text/event-stream")) {
      head_problem_ = std::string(kNotEventStream);
      return false;
    }
    return true;
  };
  const auto on_chunk = [&reader](std::string_view bytes) { return reader.feed(bytes); };

  const auto result = config.client->stream(request, http_stop_.get(), on_head, on_chunk);
  if (end_ != End::None || head_problem_) return;
  if (!alive()) {
    end_ = End::Silent;
    return;
  }
  if (result) {
    // The body ended: a last line without its LF still counts, then the stream is closed.
    reader.finish();
    if (end_ == End::None) head_problem_ = std::string(kClosed);
    return;
  }
  head_problem_ = std::string(result.error().head ? kTimedOut : kDisconnected);
}

void Stream::run() {
  while (alive()) {
    emit_status(attempt_ == 0 ? "connecting" : "reconnecting", "");
    head_problem_.reset();
    connect_once();
    if (end_ == End::Silent) break;
    if (end_ == End::Fatal) {
      in_.attached->exchange(false);
      emit_status("gap", fatal_text_);
      break;
    }
    if (!reconnect(head_problem_.value_or(std::string(kClosed)))) break;
  }
  in_.attached->exchange(false);
  in_.wake.set_on_disconnect(nullptr);
}

}  // namespace

std::chrono::milliseconds reconnect_delay(int attempt) {
  return std::chrono::milliseconds(500 * std::clamp(attempt, 1, 5));
}

void run_event_stream(StreamInputs inputs) { Stream(std::move(inputs)).run(); }

bool start_event_stream(StreamInputs inputs) {
  try {
    std::thread thread([inputs = std::move(inputs)]() mutable {
      set_current_thread_name("orvessa-work-stream");
      run_event_stream(std::move(inputs));
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace orv::local_stream
