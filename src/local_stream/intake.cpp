#include "local_stream/intake.h"

#include "local_host/host_client.h"

namespace orv::local_stream {

std::expected<Intake, StreamFailure> take_event(EventJournal& journal, std::string_view data, std::string_view task_id,
                                                std::uint64_t epoch, std::string_view token) {
  auto event = parse_work_event(data);
  if (!event) return std::unexpected(event.error());
  // The event is written once, as the journal's encoding; the page's payload copies its parts'
  // texts from there.
  EventEncoding encoding;
  try {
    encoding = encode_event(*event);
  } catch (...) {
    return std::unexpected(StreamFailure::NotDecoded);
  }
  switch (journal.offer_event(event->seq, event_digest(encoding.text))) {
    case Offer::Duplicate: {
      Intake repeated;
      repeated.duplicate = true;
      return repeated;
    }
    case Offer::Gap: return std::unexpected(StreamFailure::Gap);
    case Offer::Changed: return std::unexpected(StreamFailure::Changed);
    case Offer::Accepted: break;
  }
  Intake out;
  // The token is looked for in the text as it was read, not as written: a token may hold '"' or
  // '\\', which the written text escapes.
  if (local_host::needs_redaction(event->data, token) || event->at.find(token) != std::string::npos ||
      event->kind.find(token) != std::string::npos || task_id.find(token) != std::string_view::npos) {
    // Rare: the host put its own token or a secret member in the event. The payload is built as
    // a value, redacted, and written.
    json::Json payload = {
        {"session_id", task_id},
        {"epoch", epoch},
        {"event", {{"seq", event->seq}, {"at", event->at}, {"kind", event->kind}, {"data", event->data}}}};
    local_host::redact_host_value_in_place(payload, token);
    out.payload_json = json::dump(payload);
  } else {
    std::string& p = out.payload_json;
    p.reserve(encoding.text.size() + task_id.size() + 64);
    p.append("{\"epoch\":").append(std::to_string(epoch)).append(",\"event\":{\"at\":");
    p.append(encoding.part(encoding.at)).append(",\"data\":").append(encoding.part(encoding.data));
    p.append(",\"kind\":").append(encoding.part(encoding.kind)).append(",\"seq\":").append(std::to_string(event->seq));
    p.append("},\"session_id\":");
    json::append_quoted(p, task_id);  // a task id the program checked
    p.append("}");
  }
  out.event = std::move(*event);
  return out;
}

}  // namespace orv::local_stream
