/*
 * Turns each failure of the session code into one fixed sentence for the user. The header's
 * error() calls failure_text and wraps the sentence in a ServiceError, so the wording can change
 * here without touching the code that detects a failure.
 */
#include "session/failure.h"

namespace orv::session {

// The returned views point at string literals, which live as long as the program, so callers may
// keep them. With no default case, a compiler can warn when a new enumerator has no sentence.
std::string_view failure_text(SessionFailure failure) {
  switch (failure) {
    case SessionFailure::InvalidSession: return "The sign-in session is invalid.";
    case SessionFailure::InvalidExpiry: return "The sign-in session has an invalid expiry.";
    case SessionFailure::SignInToContinue: return "Sign in to continue.";
    case SessionFailure::OtherAccount: return "The saved session belongs to another account.";
    case SessionFailure::NotAddressed: return "Your secure session could not be addressed.";
    case SessionFailure::FolderNotCreated: return "Your secure session folder could not be created.";
    case SessionFailure::NotSaved: return "Your secure session could not be saved.";
    case SessionFailure::Damaged: return "Your saved session is damaged. Sign out and reconnect.";
    case SessionFailure::KeyStoreUnavailable:
      return "Orvessa could not open your system keyring. Unlock it, then restart Orvessa. Nothing was removed.";
    case SessionFailure::EnterEmail: return "Enter your Nerith email address.";
    case SessionFailure::ChoosePassword: return "Choose a password with at least eight characters.";
    case SessionFailure::EnterPassword: return "Enter your account password.";
    case SessionFailure::EnterCode: return "Enter the numeric code from your email.";
    case SessionFailure::VerifiedEmailRequired: return "A verified email account is required.";
    case SessionFailure::ResponseOfOtherAccount: return "The sign-in response belongs to another account.";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer; running off the
  // end here would be undefined behaviour.
  return "The sign-in session is invalid.";
}

}  // namespace orv::session
