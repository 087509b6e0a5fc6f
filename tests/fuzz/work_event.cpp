// The task event checks on one event's data text, as the events reader hands it over.
#include "local_stream/work_event.h"
#include "contract/names.h"
#include "fuzz_support.h"
#include "local_stream/sse_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::local_stream;
  // The events reader hands over no event above this limit, so longer text would test input that
  // does not occur.
  if (size > SseReader::kMaxEvent) return 0;
  const auto event = parse_work_event(fuzz::text(data, size));
  if (!event) {
    const auto f = event.error();
    // A refused event must name one of these three failures. Any other StreamFailure value breaks
    // the check, even though parsing did fail.
    fuzz::require(f == StreamFailure::InvalidEvent || f == StreamFailure::UnsupportedEvent ||
                      f == StreamFailure::InvalidTaskEvent,
                  "an event fails with one of its own failures");
    return 0;
  }
  fuzz::require(event->seq >= 1 && event->seq <= kMaxSeq, "the sequence number is in range");
  fuzz::require(!event->at.empty(), "the time is given");
  fuzz::require(event->data.is_object(), "the data is an object");
  // Once one list entry matches, known stays true; an unlisted kind leaves it false and fails.
  bool known = false;
  for (const auto kind : orv::contract::kEventKinds) known = known || kind == event->kind;
  fuzz::require(known, "the kind is known");
  return 0;
}
