/*
 * Turns the controller's failure and notice values into fixed English sentences. Both functions
 * return views of string literals, so a result has no owner and stays valid for the whole run. A
 * failure sentence travels inside a ServiceError made by error(), while a notice sentence is
 * copied into the controller's notice_ or added to its end.
 */
#include "controller/failure.h"

namespace orv::controller {

std::string_view failure_text(ControllerFailure failure) {
  switch (failure) {
    // Raised by send_message when the journal in memory is full; the similar
    // TooManyUnresolvedStored below comes from reading the stored item.
    case ControllerFailure::CheckUnresolved: return "Check unresolved conversations before starting another message.";
    case ControllerFailure::TooManyEntries: return "Too many conversation entries.";
    case ControllerFailure::InvalidThread: return "The conversation list returned an invalid thread.";
    case ControllerFailure::OtherConversation: return "The history belongs to another conversation.";
    case ControllerFailure::ConversationTooLarge: return "The conversation is too large to display safely.";
    case ControllerFailure::UnknownMessageType: return "Unknown message type.";
    case ControllerFailure::TooManyUnresolvedStored: return "Too many unresolved conversations.";
  }
  // Reached only by a value that is no enumerator. Without a default label, compilers can warn
  // about a case left out above.
  return "Too many conversation entries.";
}

std::string_view notice_text(Notice notice) {
  switch (notice) {
    case Notice::SignInWithNerith: return "Sign in with your Nerith account.";
    case Notice::ReplyReceived: return "Reply received.";
    case Notice::FreshConversation: return "A fresh conversation. Any unconfirmed replies remain available in history.";
    case Notice::Connected: return "Connected. Start a conversation with Orvessa.";
    // load_history picks this after it has looked for the reply, when the journal still holds a
    // request for the selected conversation.
    case Notice::NotConfirmedYet:
      return "The reply is not confirmed yet. Check again later; the app will not resend your message.";
    case Notice::HistoryTruncated: return "Recent messages loaded. Earlier history was truncated by the service.";
    case Notice::UpToDate: return "Conversation is up to date.";
    case Notice::CodeSent:
      return "Check your email. Enter the numeric code if one is included. If you received only a link, use your "
             "password below.";
    case Notice::AccountCodeSent:
      return "Check your email to verify your account. Enter the numeric code here if one is included.";
    case Notice::ConfirmAccount:
      return "Check your email and confirm your account. Then return here and sign in with your password.";
    case Notice::SignedOut:
      return "Signed out. Saved credentials and conversation references were removed from this computer.";
    case Notice::SignOutNotCleared:
      return "Sign-out could not clear secure storage. Remove the Orvessa folder in %LOCALAPPDATA%\\Nerith before "
             "sharing this computer.";
    // sign_out adds this with += to a sentence that ends in a full stop, so the leading space has
    // to stay.
    case Notice::ServerSignOutNotConfirmed: return " Server sign-out could not be confirmed.";
    case Notice::Unconfirmed:
      return " Your message is unconfirmed. Check the reply; it will not be sent again automatically.";
  }
  // Empty, so that appending it changes nothing.
  return "";
}

}  // namespace orv::controller
