/*
 * Turns one event's JSON text into a checked WorkEvent, going from the outside in: syntax, the
 * four members and their types, the permitted values, then what the kind requires of `data`. The
 * first check that fails decides which StreamFailure is returned, and later code relies on these
 * checks without repeating them.
 */
#include "local_stream/work_event.h"

#include "contract/names.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"

namespace orv::local_stream {
namespace {

using json::Json;

bool has_string(const Json& data, std::string_view key) { return json::string_member(data, key).has_value(); }

bool has_task_id(const Json& data, std::string_view key) {
  const auto s = json::string_member(data, key);
  return s && local_host::parse_task_id(*s).has_value();
}

// Expects a known kind: an unknown one would fall through to the final `return true`, so
// `is_known_kind` has to run first.
bool data_fits_kind(std::string_view kind, const Json& d) {
  if (kind == contract::kKindSession) return has_task_id(d, "turn_id") && has_string(d, "prompt");
  if (kind == contract::kKindToken) return has_string(d, "delta");
  if (kind == contract::kKindPhase) {
    const auto phase = json::string_member(d, "phase");
    return phase && local_host::is_turn_phase(*phase);
  }
  if (kind == contract::kKindToolRequest) return has_string(d, "id") && has_string(d, "name");
  if (kind == contract::kKindToolResult) return local_host::check_tool_call(d);
  // The id must parse as a task id here because `Stream::track_approvals` dereferences the parsed
  // id without a test. A resolved consent needs only a string, as its id is tested there.
  if (kind == contract::kKindConsentRequest)
    return has_task_id(d, "id") && has_string(d, "tool") && has_string(d, "risk") && has_string(d, "summary") &&
           has_string(d, "detail");
  if (kind == contract::kKindConsentResolved) return has_string(d, "id") && has_string(d, "decision");
  if (kind == contract::kKindError) return has_string(d, "message");
  return true;  // usage
}

bool is_known_kind(std::string_view kind) {
  for (const auto k : contract::kEventKinds)
    if (kind == k) return true;
  return false;
}

}  // namespace

std::expected<WorkEvent, StreamFailure> parse_work_event(std::string_view text) {
  // A repeated key is refused, so there is no question of which of two `seq` or `data` members
  // counts.
  auto doc = json::parse(text, {.reject_duplicate_keys = true});
  if (!doc) return std::unexpected(StreamFailure::InvalidEvent);
  Json *seq = nullptr, *at = nullptr, *kind = nullptr, *data = nullptr;
  if (doc->is_object()) {
    seq = json::member(*doc, "seq");
    at = json::member(*doc, "at");
    kind = json::member(*doc, "kind");
    data = json::member(*doc, "data");
  } else if (doc->is_array() && doc->size() == 4) {
    // The array form is positional: seq, at, kind, data.
    seq = &(*doc)[0];
    at = &(*doc)[1];
    kind = &(*doc)[2];
    data = &(*doc)[3];
  } else {
    return std::unexpected(StreamFailure::InvalidEvent);
  }
  if (seq == nullptr || at == nullptr || kind == nullptr || data == nullptr)
    return std::unexpected(StreamFailure::InvalidEvent);
  // Must come before the typed reads and moves below, which presume these types.
  if (!json::is_u64(*seq) || !at->is_string() || !kind->is_string() || !data->is_object())
    return std::unexpected(StreamFailure::InvalidEvent);

  // The document is this event's own: its parts move into the event instead of being copied.
  WorkEvent event{seq->get<std::uint64_t>(), std::move(at->get_ref<std::string&>()),
                  std::move(kind->get_ref<std::string&>()), std::move(*data)};
  // Refusing seq 0 keeps 0 free for the journal's "nothing accepted yet", and the upper bound
  // keeps its `last_ + 1` from overflowing.
  if (event.seq < 1 || event.seq > kMaxSeq || event.at.empty() || !is_known_kind(event.kind))
    return std::unexpected(StreamFailure::UnsupportedEvent);
  if (!data_fits_kind(event.kind, event.data)) return std::unexpected(StreamFailure::InvalidTaskEvent);
  return event;
}

}  // namespace orv::local_stream
