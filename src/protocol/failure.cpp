/*
 * Maps each reply failure to one fixed sentence. The views point at string literals, so they stay
 * valid for the whole run and need no owner.
 */
#include "protocol/failure.h"

namespace orv::protocol {

std::string_view failure_text(ProtocolFailure failure) {
  // There is no default label, so a compiler with switch warnings on can report an enumerator
  // added without a sentence.
  switch (failure) {
    case ProtocolFailure::InvalidReference: return "Invalid conversation reference.";
    // The figure is written out by hand: kMaxMessageBytes is 16384, which is 16 KB, so changing
    // that limit means changing this text.
    case ProtocolFailure::WriteMessage: return "Write a message of up to 16 KB.";
    case ProtocolFailure::InvalidCharacter: return "The message contains an invalid character.";
    case ProtocolFailure::NotAReplyStream: return "The service did not return a reply stream.";
    case ProtocolFailure::OversizedLine: return "The reply stream sent an oversized line.";
    case ProtocolFailure::ContinuedAfterEnd: return "The reply stream continued after it had finished.";
    case ProtocolFailure::InvalidLine: return "The reply stream sent an invalid line.";
    case ProtocolFailure::UnsupportedFormat: return "The reply stream used an unsupported format.";
    case ProtocolFailure::UnknownEvent: return "The reply stream sent an unknown event.";
    case ProtocolFailure::InvalidFragment: return "The reply stream sent an invalid fragment.";
    case ProtocolFailure::ReplyTooLarge: return "The reply grew past the size this app will display.";
    case ProtocolFailure::NotCompleted: return "The reply could not be completed.";
    case ProtocolFailure::NoVerifiedResponse: return "The reply stream finished without its verified response.";
    case ProtocolFailure::ShownMismatch:
      return "The reply shown while it was being written does not match the verified reply.";
    // Used only when nothing was shown; after a shown fragment, ReplyStreamReader::finish builds
    // its own sentence with the character count.
    case ProtocolFailure::EndedEarly: return "The reply stream ended before the reply was finished.";
    case ProtocolFailure::NotThisMessage: return "The reply does not match this message.";
    case ProtocolFailure::NoEvidence: return "The reply did not carry its response evidence.";
  }
  // Reached only by a value outside the enumerators; it reuses the NotCompleted sentence.
  return "The reply could not be completed.";
}

}  // namespace orv::protocol
