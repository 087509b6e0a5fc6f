// The hosted service's state: each user's conversations and their histories, in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common.h"

namespace service_host {

struct Message {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::string request_id;
};

class Conversations {
 public:
  // {"sessions": [...]}: the user's conversations, most recently active first.
  Json list(const std::string& user_id) const;
  // {"session": {...}}; a conversation nobody wrote to yet has no messages. Fails with 403 when
  // the conversation belongs to another user.
  std::expected<Json, int> history(const std::string& user_id, const std::string& session_id) const;

  bool belongs_to_other(const std::string& user_id, const std::string& session_id) const;
  // Whether this user has sent this request before; marks it as sent.
  bool mark_sent(const std::string& user_id, const std::string& request_id);
  void add_message(const std::string& user_id, const std::string& session_id, Message message);

  // Test controls. The owner is needed only when the conversation does not exist yet.
  std::expected<void, std::string> append(const std::string& session_id, const std::optional<std::string>& owner,
                                          Message message);
  std::expected<void, std::string> fill(const std::string& session_id, const std::optional<std::string>& owner,
                                        std::size_t pairs);
  std::expected<void, std::string> set_truncated(const std::string& session_id, bool on);
  // `count` new conversations with `messages` messages each; titles of `title_size` characters.
  void add_conversations(const std::string& owner, std::size_t count, std::size_t messages, std::size_t title_size);
  void set_list_limit(std::size_t n);
  void set_history_limit(std::size_t n);

 private:
  struct Conversation {
    std::string id;
    std::string owner;
    std::string title;
    std::vector<Message> messages;
    std::uint64_t last_active = 0;
    bool events_truncated = false;
  };

  Conversation& open_locked(const std::string& owner, const std::string& id);
  std::expected<Conversation*, std::string> for_control_locked(const std::string& id,
                                                               const std::optional<std::string>& owner);

  mutable std::mutex mutex_;
  std::map<std::string, Conversation> conversations_;  // by id, whoever owns them
  std::map<std::string, std::set<std::string>> sent_;  // user id -> request ids seen
  std::uint64_t clock_ = 0;                            // orders activity without ties
  std::size_t list_limit_ = 128;
  std::size_t history_limit_ = 2000;
};

}  // namespace service_host
