#include "local_stream/work_event.h"

#include "local/host_client.h"

namespace orv::local_stream {
namespace {

constexpr std::string_view kInvalidEvent = "The host sent an invalid event. Reload the task to recover.";
constexpr std::string_view kUnsupportedEvent = "The host sent an unsupported event. Reload the task to recover.";
constexpr std::string_view kInvalidTaskEvent = "The host sent an invalid task event. Reload the task to recover.";

using json::Json;

bool has_string(const Json& data, std::string_view key) { return json::string_member(data, key).has_value(); }

bool has_task_id(const Json& data, std::string_view key) {
  const auto s = json::string_member(data, key);
  return s && local::parse_task_id(*s).has_value();
}

bool data_fits_kind(std::string_view kind, const Json& d) {
  if (kind == "session") return has_task_id(d, "turn_id") && has_string(d, "prompt");
  if (kind == "token") return has_string(d, "delta");
  if (kind == "phase") {
    const auto phase = json::string_member(d, "phase");
    return phase && local::is_turn_phase(*phase);
  }
  if (kind == "tool_request") return has_string(d, "id") && has_string(d, "name");
  if (kind == "tool_result") return local::check_tool_call(d);
  if (kind == "consent_request")
    return has_task_id(d, "id") && has_string(d, "tool") && has_string(d, "risk") && has_string(d, "summary") &&
           has_string(d, "detail");
  if (kind == "consent_resolved") return has_string(d, "id") && has_string(d, "decision");
  if (kind == "error") return has_string(d, "message");
  return true;  // usage
}

bool is_known_kind(std::string_view kind) {
  for (const auto k : {"session", "token", "phase", "tool_request", "tool_result", "consent_request",
                       "consent_resolved", "error", "usage"})
    if (kind == k) return true;
  return false;
}

}  // namespace

std::string_view problem_text(EventProblem problem) {
  switch (problem) {
    case EventProblem::Invalid: return kInvalidEvent;
    case EventProblem::Unsupported: return kUnsupportedEvent;
    case EventProblem::InvalidTask: return kInvalidTaskEvent;
  }
  return kInvalidEvent;
}

std::expected<WorkEvent, EventProblem> parse_work_event(std::string_view text) {
  const auto doc = json::parse(text, {.reject_duplicate_keys = true});
  if (!doc) return std::unexpected(EventProblem::Invalid);
  const Json *seq = nullptr, *at = nullptr, *kind = nullptr, *data = nullptr;
  if (doc->is_object()) {
    seq = json::member(*doc, "seq");
    at = json::member(*doc, "at");
    kind = json::member(*doc, "kind");
    data = json::member(*doc, "data");
  } else if (doc->is_array() && doc->size() == 4) {
    seq = &(*doc)[0];
    at = &(*doc)[1];
    kind = &(*doc)[2];
    data = &(*doc)[3];
  } else {
    return std::unexpected(EventProblem::Invalid);
  }
  if (seq == nullptr || at == nullptr || kind == nullptr || data == nullptr) return std::unexpected(EventProblem::Invalid);
  if (!json::is_u64(*seq) || !at->is_string() || !kind->is_string() || !data->is_object())
    return std::unexpected(EventProblem::Invalid);

  WorkEvent event{seq->get<std::uint64_t>(), at->get<std::string>(), kind->get<std::string>(), *data};
  if (event.seq < 1 || event.seq > kMaxSeq || event.at.empty() || !is_known_kind(event.kind))
    return std::unexpected(EventProblem::Unsupported);
  if (!data_fits_kind(event.kind, event.data)) return std::unexpected(EventProblem::InvalidTask);
  return event;
}

}  // namespace orv::local_stream
