// The service's conversation list and history answers and the stored references item, read into
// new values without touching the controller, so that nothing changes before the whole is read.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/conversation.h"

namespace orv::controller {

// The account's conversations, the most recent first.
std::expected<std::vector<ConversationEntry>, ServiceError> read_conversation_list(const Json& answer);

struct History {
  std::vector<ChatMessage> messages;
  bool truncated = false;  // the service said it left events out
};

// The history of the conversation `selected` (a parsed reference).
std::expected<History, ServiceError> read_history(const Json& answer, std::string_view selected);

struct StoredReferences {
  std::vector<std::string> ids;                               // the first ones of the item, in order
  std::optional<std::map<std::string, std::string>> pending;  // conversation -> request, whole or none
  std::optional<std::string> selected;
};

// Reads the references item in its order: ids, journal, selection. On a failure `read` keeps what
// came before it, which the controller applies as it stands.
std::expected<void, ServiceError> read_references(const Json& stored, StoredReferences& read);

}  // namespace orv::controller
