/*
 * Follows one task's events over HTTP until the subscription is dropped or superseded, or the
 * stream fails beyond repair. The run loop makes one connection at a time; the reader's callbacks
 * hand each event's text to the journal, and accepted events go on to the page. Callbacks cannot
 * return a reason, so they leave it in shared members, which the loop reads to choose between
 * reconnecting, ending quietly and reporting a gap. The journal outlives the single connection,
 * which lets the next one resume where the last stopped.
 */
#include "local_stream/event_stream.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "contract/names.h"
#include "local_host/host_client.h"
#include "local_host/input_checks.h"
#include "local_stream/intake.h"
#include "local_stream/journal.h"
#include "local_stream/sse_reader.h"
#include "local_stream/work_event.h"

namespace orv::local_stream {
namespace {

using json::Json;

class Stream {
 public:
  explicit Stream(StreamInputs inputs) : in_(std::move(inputs)), http_stop_(std::make_shared<platform::HttpStop>()) {
    // A detach drops the wake-up sender: that also ends a connection that is waiting for bytes.
    in_.wake.set_on_disconnect([stop = http_stop_] { stop->stop(); });
  }

  void run();

 private:
  // None leads to a reconnect, Silent ends without a status message, and Fatal ends with a gap
  // status that carries the text of fatal_.
  enum class End { None, Silent, Fatal };

  // A stream is also over once the shared counter moves off the epoch it was started with, even if
  // nobody set its stop flag.
  bool alive() const { return !in_.stop->load() && in_.counter->load() == in_.epoch; }

  void emit_stream_status(std::string_view status, std::optional<StreamProblem> problem = std::nullopt) {
    if (!alive() || !in_.emit) return;
    const std::string_view message = problem ? problem_text(*problem) : std::string_view();
    in_.emit(
        contract::kEventWorkStream,
        json::dump(Json{{"session_id", in_.task_id}, {"epoch", in_.epoch}, {"status", status}, {"message", message}}),
        [this] { return alive(); });
  }

  void fatal(StreamFailure failure) {
    end_ = End::Fatal;
    fatal_ = failure;
  }

  SseReader::Step process_event(std::string_view data);
  void track_approvals(const WorkEvent& event);
  // Returns false when the thread must end instead of reconnecting.
  bool reconnect(const StreamProblem& problem);
  void connect_once();

  StreamInputs in_;
  // The disconnect hook holds its own reference to this, not to the Stream, so it can run from
  // another thread without reaching into the object.
  std::shared_ptr<platform::HttpStop> http_stop_;
  EventJournal journal_;
  int attempt_ = 0;
  // Kept beyond the request because take_event needs it to redact the token from payloads.
  std::string token_;
  End end_ = End::None;
  StreamFailure fatal_ = StreamFailure::InvalidEvent;
  std::optional<StreamProblem> head_problem_;
};

void Stream::track_approvals(const WorkEvent& event) {
  auto pending = in_.approvals->lock();
  if (!pending) return;  // an unusable set is left alone
  const auto id = json::string_member(event.data, "id");
  if (event.kind == contract::kKindConsentRequest) {
    (*pending)->insert(*local_host::parse_task_id(*id));
  } else if (event.kind == contract::kKindConsentResolved) {
    // Insert and erase both use the parsed form, so the set compares one spelling; an id that does
    // not parse removes nothing.
    if (auto canonical = local_host::parse_task_id(id.value_or(""))) (*pending)->erase(*canonical);
  } else if (event.kind == contract::kKindError || event.kind == contract::kKindSession) {
    (*pending)->clear();
  } else if (event.kind == contract::kKindPhase) {
    const Json* terminal = json::member(event.data, "terminal");
    if (terminal != nullptr && terminal->is_boolean() && terminal->get<bool>()) (*pending)->clear();
  }
}

SseReader::Step Stream::process_event(std::string_view data) {
  auto taken = take_event(journal_, data, in_.task_id, in_.epoch, token_);
  if (!taken) {
    fatal(taken.error());
    return SseReader::Step::Stop;
  }
  // Leaving before track_approvals matters: a replayed request must not put back an approval that
  // was already resolved.
  if (taken->duplicate) return SseReader::Step::Continue;
  // The set is updated before the page hears of the event, so a decision the page sends in reply
  // finds its request there.
  track_approvals(taken->event);
  if (!alive()) {
    end_ = End::Silent;
    return SseReader::Step::Stop;
  }
  if (in_.emit) in_.emit(contract::kEventWorkEvent, std::move(taken->payload_json), [this] { return alive(); });
  return SseReader::Step::Continue;
}

bool Stream::reconnect(const StreamProblem& problem) {
  in_.attached->exchange(false);
  emit_stream_status(contract::kStatusReconnecting, problem);
  // The count stays at 5 once reached, since min(5, 4) + 1 is 5 again: the waits run 500, 1000,
  // 1500, 2000, then 2500 ms.
  attempt_ = std::min(attempt_, 4) + 1;
  const auto delay = reconnect_delay(attempt_);
  if (in_.wait) return in_.wait(in_.wake, delay);
  // Only a full, undisturbed wait allows another attempt; any other result ends the thread.
  return in_.wake.wait_for(delay) == WakeResult::TimedOut;
}

void Stream::connect_once() {
  const local_host::WorkConfig& config = *in_.config;
  // Read again for each attempt, so a token the host has replaced is picked up by the next
  // reconnect.
  auto token = local_host::read_host_token(config.state_dir);
  if (!token) {
    head_problem_ = token.error();
    return;
  }
  token_ = std::move(*token);
  // After event 41 was accepted, both the query and Last-Event-ID say 41; a first connection says
  // 0.
  const std::string after = std::to_string(journal_.last_seq());
  const auto url = Url::parse("/sessions/" + in_.task_id + "/stream?after=" + after, &config.endpoint);
  if (!url) {
    head_problem_ = StreamFailure::RouteInvalid;
    return;
  }
  platform::HttpRequest request;
  request.url = url->href();
  request.headers = {{"Authorization", "Bearer " + token_}, {"Accept", "text/event-stream"}, {"Last-Event-ID", after}};

  SseReader reader({
      .before_line =
          [this] {
            if (alive()) return SseReader::Step::Continue;
            end_ = End::Silent;
            return SseReader::Step::Stop;
          },
      .on_attached =
          [this] {
            // A 200 answer alone does not count as connected; the host's attached line does.
            in_.attached->exchange(true);
            emit_stream_status(contract::kStatusConnected);
            return SseReader::Step::Continue;
          },
      .on_event = [this](std::string_view data) { return process_event(data); },
      .on_fatal = [this](StreamFailure failure) { fatal(failure); },
  });

  const auto on_head = [this](const platform::HttpHead& head) {
    if (head.status != 200) {
      head_problem_ = local_host::status_failure(head.status);
      return false;
    }
    const std::string type = text::ascii_lower(head.headers.get("Content-Type").value_or(""));
    // The media type is 17 characters long and only the prefix is compared, so "Text/Event-Stream;
    // charset=utf-8" passes.
    if (type.size() < 17 || !type.starts_with("text/event-stream")) {
      head_problem_ = StreamFailure::NotEventStream;
      return false;
    }
    return true;
  };
  const auto on_chunk = [&reader](std::string_view bytes) { return reader.feed(bytes); };

  const auto result = config.client->stream(request, http_stop_.get(), on_head, on_chunk);
  // A callback that stopped the transfer has already recorded why, and the transfer's own result
  // must not overwrite that.
  if (end_ != End::None || head_problem_) return;
  // Stopping the request on purpose can look like a network failure, so liveness is checked before
  // the connection is blamed.
  if (!alive()) {
    end_ = End::Silent;
    return;
  }
  if (result) {
    // The body ended: a last line without its LF still counts, then the stream is closed.
    reader.finish();
    // finish may deliver one last event, and that event can itself end the stream.
    if (end_ == End::None) head_problem_ = StreamFailure::Closed;
    return;
  }
  // With a head received, the failure came while reading the body; without one, the host never
  // answered.
  head_problem_ = result.error().head ? StreamFailure::TimedOut : StreamFailure::Disconnected;
}

void Stream::run() {
  while (alive()) {
    emit_stream_status(attempt_ == 0 ? contract::kStatusConnecting : contract::kStatusReconnecting);
    head_problem_.reset();
    connect_once();
    if (end_ == End::Silent) break;
    if (end_ == End::Fatal) {
      in_.attached->exchange(false);
      emit_stream_status(contract::kStatusGap, fatal_);
      break;
    }
    if (!reconnect(head_problem_.value_or(StreamFailure::Closed))) break;
  }
  in_.attached->exchange(false);
  in_.wake.set_on_disconnect(nullptr);
}

}  // namespace

std::chrono::milliseconds reconnect_delay(int attempt) {
  // Attempt 3 waits 1500 ms; 0 is treated as 1 and 9 as 5.
  return std::chrono::milliseconds(500 * std::clamp(attempt, 1, 5));
}

void run_event_stream(StreamInputs inputs) { Stream(std::move(inputs)).run(); }

bool start_event_stream(StreamInputs inputs) {
  try {
    // The thread owns its inputs, so the caller may go away at once; if the start fails they are
    // gone with the closure.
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
