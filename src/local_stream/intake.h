// One event's data text as the stream takes it in: read and checked once, offered to the journal,
// and, when it is the next event, written once as the page's payload.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "local_stream/failure.h"
#include "local_stream/journal.h"
#include "local_stream/work_event.h"

namespace orv::local_stream {

struct Intake {
  bool duplicate = false;  // already handed on: nothing to do
  WorkEvent event;         // the checked event (when not a duplicate)
  // {"epoch":E,"event":{"at":…,"data":…,"kind":…,"seq":S},"session_id":"…"}: members in
  // ascending order, the host's token and secret members taken out.
  std::string payload_json;
};

// Gap, Changed and the failures of parse_work_event end the stream.
std::expected<Intake, StreamFailure> take_event(EventJournal& journal, std::string_view data, std::string_view task_id,
                                                std::uint64_t epoch, std::string_view token);

}  // namespace orv::local_stream
