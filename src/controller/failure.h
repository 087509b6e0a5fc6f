// The controller's own sentences: the failures of its checks and reads, and the notices its
// commands end with. Each becomes text where it leaves the module.
#pragma once

#include <string_view>

#include "api/service_error.h"

namespace orv::controller {

enum class ControllerFailure {
  CheckUnresolved,          // 100 requests are unconfirmed already
  TooManyEntries,           // a conversation list over 128 entries
  InvalidThread,            // a list entry that is not an object or has a bad message count
  OtherConversation,        // a history of another conversation
  ConversationTooLarge,     // a history over 2000 messages
  UnknownMessageType,       // a history role other than user and assistant
  TooManyUnresolvedStored,  // a stored journal of more than 100 entries
};

enum class Notice {
  SignInWithNerith,
  ReplyReceived,
  FreshConversation,
  Connected,
  NotConfirmedYet,
  HistoryTruncated,
  UpToDate,
  CodeSent,
  AccountCodeSent,
  ConfirmAccount,
  SignedOut,
  SignOutNotCleared,
  ServerSignOutNotConfirmed,  // appended to a sign-out notice, with its leading space
  Unconfirmed,                // appended to a failure notice, with its leading space
};

std::string_view failure_text(ControllerFailure failure);
std::string_view notice_text(Notice notice);

inline api::ServiceError error(ControllerFailure failure) { return api::ServiceError::text(failure_text(failure)); }

}  // namespace orv::controller
