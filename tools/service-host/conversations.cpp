/*
 * Keeps conversations in a map by id and answers list and history requests from it. Messages enter
 * through add_message or through the test controls, and both ways create a missing conversation in
 * open_locked. Each public method takes the one mutex itself, while the _locked helpers expect it
 * to be held already, since taking it twice would deadlock. Every change that adds messages or
 * conversations advances a shared counter, which gives list its order. The two limits shape
 * answers only; stored data stays whole.
 */
#include "conversations.h"

#include <algorithm>
#include <utility>

namespace service_host {
namespace {

constexpr std::size_t kTitleCharacters = 72;

Json message_json(const Message& m) { return {{"role", m.role}, {"content", m.content}, {"request_id", m.request_id}}; }

}  // namespace

Json Conversations::list(const std::string& user_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Conversation*> own;
  for (const auto& [id, c] : conversations_)
    if (c.owner == user_id) own.push_back(&c);
  // The counter never gives two conversations the same value, so the order is fully determined.
  // Sorting precedes the cut below, so the limit drops the least recently active ones.
  std::sort(own.begin(), own.end(), [](const auto* a, const auto* b) { return a->last_active > b->last_active; });
  if (own.size() > list_limit_) own.resize(list_limit_);
  Json sessions = Json::array();
  for (const auto* c : own)
    sessions.push_back({{"session_id", c->id}, {"title", c->title}, {"message_count", c->messages.size()}});
  return {{"sessions", sessions}};
}

std::expected<Json, int> Conversations::history(const std::string& user_id, const std::string& session_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json messages = Json::array();
  bool truncated = false;
  // An unknown id is not an error: the answer then has an empty message list and is not truncated.
  const auto it = conversations_.find(session_id);
  if (it != conversations_.end()) {
    const Conversation& c = it->second;
    if (c.owner != user_id) return std::unexpected(403);
    // Like the real service, only the most recent messages are kept in an answer.
    const std::size_t skip = c.messages.size() > history_limit_ ? c.messages.size() - history_limit_ : 0;
    // With 2005 messages and a limit of 2000, skip is 5: the answer starts at index 5 and is
    // marked truncated, even if the test never set that flag.
    for (std::size_t i = skip; i < c.messages.size(); ++i) messages.push_back(message_json(c.messages[i]));
    truncated = c.events_truncated || skip > 0;
  }
  return Json{{"session",
               {{"schema_version", "quenv4.workspace-session-snapshot.v1"},
                {"session_id", session_id},
                {"messages", messages},
                {"events_truncated", truncated}}}};
}

bool Conversations::belongs_to_other(const std::string& user_id, const std::string& session_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = conversations_.find(session_id);
  // An unknown conversation belongs to nobody, so the result is false and the user may start it.
  return it != conversations_.end() && it->second.owner != user_id;
}

bool Conversations::mark_sent(const std::string& user_id, const std::string& request_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // insert reports false in second when the id was already there, so the negation gives false for
  // the first sending and true for a repeat. Checking and marking happen under one lock, so of two
  // equal requests only one counts as first.
  return !sent_[user_id].insert(request_id).second;
}

Conversations::Conversation& Conversations::open_locked(const std::string& owner, const std::string& id) {
  Conversation& c = conversations_[id];
  // operator[] has just created an entry if none existed, and an empty id marks it as new. An
  // existing conversation keeps its owner, whatever owner was passed.
  if (c.id.empty()) {
    c.id = id;
    c.owner = owner;
  }
  return c;
}

void Conversations::add_message(const std::string& user_id, const std::string& session_id, Message message) {
  std::lock_guard<std::mutex> lock(mutex_);
  Conversation& c = open_locked(user_id, session_id);
  // The first user message names the conversation; later ones leave the title alone. The cut
  // counts characters, not bytes.
  if (c.title.empty() && message.role == "user") c.title = first_characters(message.content, kTitleCharacters);
  c.messages.push_back(std::move(message));
  c.last_active = ++clock_;
}

// Finds the conversation a test names, or creates it when an owner is given. The owner is ignored
// for an existing one. The returned pointer is to be used only while the caller holds the mutex.
std::expected<Conversations::Conversation*, std::string> Conversations::for_control_locked(
    const std::string& id, const std::optional<std::string>& owner) {
  if (!is_reference(id)) return std::unexpected("session_id must be a lower-case version-4 UUID");
  const auto it = conversations_.find(id);
  if (it != conversations_.end()) return &it->second;
  if (!owner) return std::unexpected("unknown conversation: name its owner with \"email\"");
  return &open_locked(*owner, id);
}

std::expected<void, std::string> Conversations::append(const std::string& session_id,
                                                       const std::optional<std::string>& owner, Message message) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = for_control_locked(session_id, owner);
  if (!c) return std::unexpected(c.error());
  if ((*c)->title.empty() && message.role == "user") (*c)->title = first_characters(message.content, kTitleCharacters);
  (*c)->messages.push_back(std::move(message));
  (*c)->last_active = ++clock_;
  return {};
}

std::expected<void, std::string> Conversations::fill(const std::string& session_id,
                                                     const std::optional<std::string>& owner, std::size_t pairs) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = for_control_locked(session_id, owner);
  if (!c) return std::unexpected(c.error());
  for (std::size_t i = 0; i < pairs; ++i) {
    // One id per pair ties the reply to its message, so 3 pairs add 6 messages with 3 ids.
    const std::string request_id = new_uuid();
    (*c)->messages.push_back({"user", "Earlier message " + std::to_string(i + 1), request_id});
    (*c)->messages.push_back({"assistant", "Earlier reply " + std::to_string(i + 1), request_id});
  }
  // Filled messages do not go through the title rule of add_message, so an untitled conversation
  // gets this fixed title.
  if ((*c)->title.empty()) (*c)->title = "Earlier conversation";
  (*c)->last_active = ++clock_;
  return {};
}

std::expected<void, std::string> Conversations::set_truncated(const std::string& session_id, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = conversations_.find(session_id);
  if (it == conversations_.end()) return std::unexpected("unknown conversation");
  it->second.events_truncated = on;
  return {};
}

void Conversations::add_conversations(const std::string& owner, std::size_t count, std::size_t messages,
                                      std::size_t title_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t n = 1; n <= count; ++n) {
    Conversation& c = open_locked(owner, new_uuid());
    // A requested size is taken as is, so a test can get titles longer than the usual 72
    // characters.
    c.title = title_size > 0 ? std::string(title_size, 't') : "Conversation " + std::to_string(n);
    // A user message and its reply share a request id, as they do when sent for real.
    std::string request_id;
    for (std::size_t i = 0; i < messages; ++i) {
      // A new id starts at each even index: 3 messages carry ids A, A, B, and the last is a user
      // message without a reply.
      if (i % 2 == 0) request_id = new_uuid();
      c.messages.push_back({i % 2 == 0 ? "user" : "assistant", "Message " + std::to_string(i + 1), request_id});
    }
    // Each conversation gets a later tick than the one before, so the last one made is listed
    // first.
    c.last_active = ++clock_;
  }
}

void Conversations::set_list_limit(std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_limit_ = n;
}

void Conversations::set_history_limit(std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_limit_ = n;
}

}  // namespace service_host
