// Every way a task's event stream can go wrong, with the user's text for each. Whether a failure
// only costs a reconnection or ends the stream is decided where it happens.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "local_host/failure.h"

namespace orv::local_stream {

enum class StreamFailure {
  // The connection: the stream reconnects after these.
  RouteInvalid,
  Disconnected,    // no answer at all
  NotEventStream,  // an answer of another type
  TimedOut,        // a read failed or nothing came for too long
  Closed,          // the body ended
  // The stream's text: the stream ends after these.
  LineTooLong,
  InvalidText,
  EventTooLarge,
  InvalidEvent,      // not an event at all
  UnsupportedEvent,  // seq out of range, empty at, unknown kind
  InvalidTaskEvent,  // data lacks what its kind requires
  NotDecoded,
  // The history: the stream ends after these.
  Gap,
  Changed,
};

std::string_view failure_text(StreamFailure failure);

// What a status message reports: a failure of the stream, or of the host client under it.
using StreamProblem = std::variant<local_host::HostFailure, StreamFailure>;
std::string_view problem_text(const StreamProblem& problem);

}  // namespace orv::local_stream
