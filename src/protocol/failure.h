// The fixed sentences of the reply stream. A failure becomes its text when it leaves as a
// ServiceError.
#pragma once

#include <string_view>

#include "api/service_error.h"

namespace orv::protocol {

enum class ProtocolFailure {
  InvalidReference,    // not a lower-case version-4 reference
  WriteMessage,        // empty after trimming, or over 16 KB
  InvalidCharacter,    // a control character other than tab, line feed, carriage return
  NotAReplyStream,     // a success answer of another content type
  OversizedLine,       // a line over 40 KiB
  ContinuedAfterEnd,   // a non-empty line after the completed event
  InvalidLine,         // a line that is not JSON
  UnsupportedFormat,   // not an object, or another schema
  UnknownEvent,        // a type other than delta, error, completed
  InvalidFragment,     // a delta without 1 to 32768 bytes of text
  ReplyTooLarge,       // the shown text would pass 128 KiB
  NotCompleted,        // an error event without a usable explanation
  NoVerifiedResponse,  // a completed event without a result object
  ShownMismatch,       // the shown text and the verified text differ
  EndedEarly,          // the body ended before a completed event, nothing shown
  NotThisMessage,      // a result for another conversation or request, or not completed
  NoEvidence,          // an empty model id or a malformed digest
};

std::string_view failure_text(ProtocolFailure failure);

inline api::ServiceError error(ProtocolFailure failure) { return api::ServiceError::text(failure_text(failure)); }

}  // namespace orv::protocol
