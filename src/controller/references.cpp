// The account's remembered conversations and unconfirmed requests, kept in one encrypted item.
#include "controller/controller.h"
#include "controller/failure.h"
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

std::expected<void, ServiceError> Controller::save_references() {
  if (!session_) return std::unexpected(session::error(session::SessionFailure::SignInToContinue));
  Json ids = Json::array();
  for (const auto& e : conversations_) ids.push_back(e.id);
  Json pending = Json::object();
  for (const auto& [conversation, request] : pending_.entries()) pending[conversation] = request;
  const Json item = {{"ids", std::move(ids)}, {"pending_requests", std::move(pending)}, {"selected", selected_}};
  if (auto written = session::write_secure_item(folder_, references_item(), item); !written)
    return std::unexpected(session::error(written.error()));
  return {};
}

std::expected<void, ServiceError> Controller::load_references() {
  // 1. A clean slate; the messages and the selection stay.
  conversations_.clear();
  pending_.clear();
  fresh_conversation_ = false;
  // 2.-4. The item, when there is one and it is an object.
  if (!session_) return std::unexpected(session::error(session::SessionFailure::SignInToContinue));
  auto item = session::read_secure_item(folder_, references_item());
  if (!item) return std::unexpected(session::error(item.error()));
  if (!*item || !(*item)->is_object()) return {};
  const Json& stored = **item;

  // 5. The first 100 ids, in order.
  if (const Json* ids = json::member(stored, "ids"); ids != nullptr && ids->is_array()) {
    std::size_t taken = 0;
    for (const auto& id : *ids) {
      if (taken++ == kMaxConversations) break;
      auto reference = parse_reference(id.is_string() ? id.get_ref<const std::string&>() : std::string());
      if (!reference) return std::unexpected(reference.error());
      remember_conversation(*reference, std::string(kSavedTitle));
    }
  }
  // 6. The journal, whole or not at all.
  if (const Json* requests = json::member(stored, "pending_requests"); requests != nullptr) {
    if (!requests->is_object()) return std::unexpected(session::error(session::SessionFailure::Damaged));
    if (requests->size() > journal::PendingJournal::kMaxEntries)
      return std::unexpected(error(ControllerFailure::TooManyUnresolvedStored));
    std::map<std::string, std::string> entries;
    for (const auto& [conversation, request] : requests->items()) {
      auto key = parse_reference(conversation);
      if (!key) return std::unexpected(key.error());
      if (!request.is_string()) return std::unexpected(session::error(session::SessionFailure::Damaged));
      auto value = parse_reference(request.get_ref<const std::string&>());
      if (!value) return std::unexpected(value.error());
      entries.emplace(std::move(*key), std::move(*value));
    }
    pending_.assign(std::move(entries));
  }
  // 7. The selection, when one was saved.
  if (const auto selected = json::string_member(stored, "selected"); selected && !selected->empty()) {
    auto reference = parse_reference(*selected);
    if (!reference) return std::unexpected(reference.error());
    selected_ = std::move(*reference);
  }
  return {};
}

}  // namespace orv::controller
