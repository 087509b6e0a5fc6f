/*
 * Turns each stream failure into the sentence shown to the user, and lets a status message carry
 * either a stream failure or a host client failure through one call.
 */
#include "local_stream/failure.h"

namespace orv::local_stream {

// The views point at string literals, so they stay valid for the whole run. The wording must match
// what the stream does: Disconnected, TimedOut and Closed promise a reconnection, which
// `Stream::run` then makes, while most of the fatal ones ask for a reload.
std::string_view failure_text(StreamFailure failure) {
  switch (failure) {
    case StreamFailure::RouteInvalid: return "The local stream route is invalid.";
    case StreamFailure::Disconnected:
      return "The local event stream disconnected. Reconnecting without resending the task.";
    case StreamFailure::NotEventStream: return "The local host did not return a supported event stream.";
    case StreamFailure::TimedOut: return "The event stream timed out. Reconnecting without resending the task.";
    case StreamFailure::Closed: return "The event stream closed. Reconnecting without resending the task.";
    case StreamFailure::LineTooLong: return "The host event line exceeded the supported size.";
    case StreamFailure::InvalidText: return "The host event stream contains invalid text.";
    case StreamFailure::EventTooLarge: return "The host event exceeded the supported size. Reload the task.";
    case StreamFailure::InvalidEvent: return "The host sent an invalid event. Reload the task to recover.";
    case StreamFailure::UnsupportedEvent: return "The host sent an unsupported event. Reload the task to recover.";
    case StreamFailure::InvalidTaskEvent: return "The host sent an invalid task event. Reload the task to recover.";
    case StreamFailure::NotDecoded: return "The host event could not be decoded.";
    case StreamFailure::Gap:
      return "There is a gap in the host event history. Saved turns remain available; reload after the host restores "
             "replay.";
    case StreamFailure::Changed: return "The host event history changed or reset. Reload this task before continuing.";
  }
  // Reached only by a value that is not an enumerator. With no default label above, compilers can
  // warn when a new enumerator has no text.
  return "The host sent an invalid event. Reload the task to recover.";
}

std::string_view problem_text(const StreamProblem& problem) {
  // The generic lambda is instantiated for each alternative, so the argument's type picks the
  // `failure_text` overload.
  return std::visit([](auto failure) { return failure_text(failure); }, problem);
}

}  // namespace orv::local_stream
