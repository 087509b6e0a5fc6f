// The account's conversation list and the history of the selected conversation, read strictly
// into new lists before the controller changes.
#include "controller/controller.h"
#include "controller/failure.h"
#include "controller/readers.h"

namespace orv::controller {

std::expected<void, ServiceError> Controller::refresh_conversations() {
  // 1.-3. A fresh token and the list.
  if (auto fresh = ensure_fresh_session(); !fresh) return fresh;
  auto token = access_token();
  if (!token) return std::unexpected(token.error());
  auto answer = api::service_get(*client_, "/api/orvessa/sessions", *token);
  if (!answer) return std::unexpected(answer.error());
  // 4.-6. Every entry read before anything changes.
  auto entries = read_conversation_list(*answer);
  if (!entries) return std::unexpected(entries.error());
  // 7. The account may read its list again.
  access_denied_ = false;
  // 8. Merged from the last to the first: the first ends as the most recent.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) remember_conversation(it->id, it->title);
  // 9. A conversation to show, when nothing is chosen. "Listed" means in the service's answer: a
  // conversation known only on this computer has no history there to read.
  const auto listed = [&](const std::string& id) {
    return std::any_of(entries->begin(), entries->end(), [&](const auto& e) { return e.id == id; });
  };
  if (!listed(selected_) && !pending_.lookup(selected_) && !fresh_conversation_ && messages_.empty() &&
      !entries->empty())
    selected_ = entries->front().id;
  // 10. Its history, or the invitation to start one.
  if (listed(selected_) || pending_.lookup(selected_)) {
    if (auto loaded = load_history(); !loaded) return loaded;
  } else {
    notice_ = notice_text(Notice::Connected);
  }
  // 11. The references.
  return save_references();
}

std::expected<void, ServiceError> Controller::load_history() {
  // 1.-3. The history of the selected conversation.
  auto token = access_token();
  if (!token) return std::unexpected(token.error());
  auto selected = parse_reference(selected_);
  if (!selected) return std::unexpected(selected.error());
  auto answer = api::service_get(*client_, "/api/orvessa/sessions?session_id=" + *selected, *token);
  if (!answer) return std::unexpected(answer.error());
  // 4.-8. Its shape, of this conversation, every message read before anything changes.
  auto history = read_history(*answer, *selected);
  if (!history) return std::unexpected(history.error());
  // 9. The messages.
  messages_ = std::move(history->messages);
  // 10. A reply in the history settles the request it answers.
  if (const auto request = pending_.lookup(selected_)) {
    const bool answered = std::any_of(messages_.begin(), messages_.end(), [&](const ChatMessage& m) {
      return m.role == "assistant" && m.request_id == *request;
    });
    if (answered) pending_.resolve(selected_, *request);
  }
  // 11. What the user is told.
  if (pending_.lookup(selected_)) {
    notice_ = notice_text(Notice::NotConfirmedYet);
  } else {
    notice_ = notice_text(history->truncated ? Notice::HistoryTruncated : Notice::UpToDate);
  }
  return {};
}

}  // namespace orv::controller
