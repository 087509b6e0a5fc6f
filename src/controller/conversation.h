// What a conversation is made of, and the rules of its references, titles and messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/service_error.h"
#include "base/json.h"
#include "protocol/message_rules.h"

namespace orv::controller {

using api::ServiceError;
using json::Json;

// The most conversations remembered per account.
inline constexpr std::size_t kMaxConversations = 100;

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::string request_id;
};

struct ConversationEntry {
  std::string id;
  std::string title;
};

// A new lower-case version-4 reference from the system's random source.
std::string new_reference();
using protocol::check_message_text;
using protocol::parse_reference;
// The first 72 Unicode scalar values.
std::string conversation_title(std::string_view text);

// The snapshot answered when the application has a start-up problem: only the notice is set.
std::string initial_snapshot(std::string_view notice);

}  // namespace orv::controller
