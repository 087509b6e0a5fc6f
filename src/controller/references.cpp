// The account's remembered conversations and unconfirmed requests, kept in one encrypted item.
#include "controller/controller.h"
#include "controller/failure.h"
#include "controller/readers.h"
#include "session/failure.h"
#include "session/secure_store.h"

namespace orv::controller {
namespace {

constexpr std::string_view kSavedTitle = "Conversation saved on this computer";

}  // namespace

void Controller::remember_conversation(const std::string& id, const std::string& title) {
  // 1.-2. To the most recently touched place, with the new title.
  std::erase_if(conversations_, [&](const ConversationEntry& e) { return e.id == id; });
  conversations_.push_back({id, title});
  // 3. Over the limit: the oldest conversation without an unconfirmed request goes.
  while (conversations_.size() > kMaxConversations) {
    const auto it = std::find_if(conversations_.begin(), conversations_.end(),
                                 [&](const ConversationEntry& e) { return !pending_.contains(e.id); });
    if (it == conversations_.end()) break;
    conversations_.erase(it);
  }
}

std::expected<void, ServiceError> Controller::ensure_references() {
  if (!session_ || references_owner_ == session_->user_id) return {};
  return load_references(/*keep_selection=*/true);
}

std::expected<void, ServiceError> Controller::save_references() {
  if (!session_) return std::unexpected(session::error(session::SessionFailure::SignInToContinue));
  // Never over an item this process has not read: it may hold requests recorded before.
  if (references_owner_ != session_->user_id) return std::unexpected(session::error(session::SessionFailure::NotSaved));
  Json ids = Json::array();
  for (const auto& e : conversations_) ids.push_back(e.id);
  Json pending = Json::object();
  for (const auto& [conversation, request] : pending_.entries()) pending[conversation] = request;
  const Json item = {{"ids", std::move(ids)}, {"pending_requests", std::move(pending)}, {"selected", selected_}};
  if (auto written = session::write_secure_item(folder_, references_item(), item); !written)
    return std::unexpected(session::error(written.error()));
  return {};
}

std::expected<void, ServiceError> Controller::load_references(bool keep_selection) {
  // 2.-3. The item. It is read before anything is cleared: an item that cannot be read now (a
  // locked key store, say) may hold unconfirmed requests, and they must not be lost to a save.
  if (!session_) return std::unexpected(session::error(session::SessionFailure::SignInToContinue));
  auto item = session::read_secure_item(folder_, references_item());
  if (!item) return std::unexpected(session::error(item.error()));
  // 1. A clean slate; the messages and the selection stay. A read the user did not ask for keeps
  // their choice of conversation whole, a fresh one included.
  conversations_.clear();
  pending_.clear();
  if (!keep_selection) fresh_conversation_ = false;
  // 4. Only an object holds anything.
  if (!*item || !(*item)->is_object()) {
    references_owner_ = session_->user_id;
    return {};
  }
  // 5.-7. The first 100 ids, the journal whole or not at all, and the selection; what was read
  // before a failure stays applied. An item that was not read whole may hold unconfirmed requests
  // that could not be taken in: this process never writes over it.
  StoredReferences stored;
  const auto read = read_references(**item, stored);
  for (const auto& id : stored.ids) remember_conversation(id, std::string(kSavedTitle));
  if (stored.pending) pending_.assign(std::move(*stored.pending));
  if (stored.selected && !keep_selection) selected_ = std::move(*stored.selected);
  if (read) {
    references_owner_ = session_->user_id;
  } else {
    references_owner_.reset();
  }
  return read;
}

}  // namespace orv::controller
