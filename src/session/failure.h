// The fixed sentences of the sign-in record, the encrypted store and the sign-in flows. A failure
// becomes its text only when it leaves as a ServiceError.
#pragma once

#include <string_view>

#include "api/service_error.h"

namespace orv::session {

enum class SessionFailure {
  // The sign-in record
  InvalidSession,    // a token empty or with white space or control characters
  InvalidExpiry,     // missing, past or more than 7 days ahead
  SignInToContinue,  // an operation that needs a session while none is held
  OtherAccount,      // a refreshed or restored session of another account
  // The encrypted store
  NotAddressed,  // an item name that maps to no usable file name
  FolderNotCreated,
  NotSaved,  // serialization, protection or writing failed
  Damaged,   // too large, unreadable, not decryptable for this user and name, or not JSON
  // The system's key store did not open (locked, stopped or absent): nothing could be read, and
  // nothing is damaged or removed.
  KeyStoreUnavailable,
  // Signing in
  EnterEmail,
  ChoosePassword,
  EnterPassword,
  EnterCode,
  VerifiedEmailRequired,
  ResponseOfOtherAccount,
};

std::string_view failure_text(SessionFailure failure);

inline api::ServiceError error(SessionFailure failure) { return api::ServiceError::text(failure_text(failure)); }

}  // namespace orv::session
