// The account's conversation list and the history of the selected conversation, read strictly
// into new lists before the controller changes.
#include "controller/controller.h"
#include "controller/failure.h"

namespace orv::controller {
namespace {

constexpr std::size_t kMaxListEntries = 128;
constexpr std::size_t kMaxHistory = 2000;
constexpr std::size_t kMaxContentChars = 2097152;
constexpr std::string_view kHistorySchema = "quenv4.workspace-session-snapshot.v1";

ServiceError unsupported() { return ServiceError::text(api::ApiFailure::UnsupportedResponse); }

// A JSON integer from 0 to 2^63 - 1: written without a fraction or exponent.
bool is_message_count(const Json* v) {
  if (v == nullptr) return false;
  if (json::is_u64(*v)) return v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return false;
}

std::expected<std::string, ServiceError> reference_field(const Json& object, std::string_view key) {
  auto text = api::string_field(object, key, 64);
  if (!text) return std::unexpected(text.error());
  return parse_reference(*text);
}

}  // namespace

std::expected<void, ServiceError> Controller::refresh_conversations() {
  // 1.-3. A fresh token and the list.
  if (auto fresh = ensure_fresh_session(); !fresh) return fresh;
  auto token = access_token();
  if (!token) return std::unexpected(token.error());
  auto answer = api::service_get(*client_, "/api/orvessa/sessions", *token);
  if (!answer) return std::unexpected(answer.error());
  // 4.-6. Every entry read before anything changes.
  const Json* sessions = answer->is_object() ? json::member(*answer, "sessions") : nullptr;
  if (sessions == nullptr || !sessions->is_array()) return std::unexpected(unsupported());
  if (sessions->size() > kMaxListEntries) return std::unexpected(error(ControllerFailure::TooManyEntries));
  std::vector<ConversationEntry> entries;
  for (const auto& entry : *sessions) {
    if (!entry.is_object() || !is_message_count(json::member(entry, "message_count")))
      return std::unexpected(error(ControllerFailure::InvalidThread));
    auto id = reference_field(entry, "session_id");
    if (!id) return std::unexpected(id.error());
    auto title = api::string_field(entry, "title", 4096);
    if (!title) return std::unexpected(title.error());
    entries.push_back({std::move(*id), std::move(*title)});
  }
  // 7. The account may read its list again.
  access_denied_ = false;
  // 8. Merged from the last to the first: the first ends as the most recent.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) remember_conversation(it->id, it->title);
  // 9. A conversation to show, when nothing is chosen.
  const auto listed = [&](const std::string& id) {
    return std::any_of(conversations_.begin(), conversations_.end(), [&](const auto& e) { return e.id == id; });
  };
  if (!listed(selected_) && !pending_.lookup(selected_) && !fresh_conversation_ && messages_.empty() &&
      !entries.empty())
    selected_ = entries.front().id;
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
  // 4. Its shape.
  const Json* session = answer->is_object() ? json::member(*answer, "session") : nullptr;
  if (session == nullptr || !session->is_object() || json::string_member(*session, "schema_version") != kHistorySchema)
    return std::unexpected(unsupported());
  // 5. Of this conversation.
  auto id = reference_field(*session, "session_id");
  if (!id) return std::unexpected(id.error());
  if (*id != *selected) return std::unexpected(error(ControllerFailure::OtherConversation));
  // 6.-7. Every message read before anything changes.
  const Json* list = json::member(*session, "messages");
  if (list == nullptr || !list->is_array()) return std::unexpected(unsupported());
  if (list->size() > kMaxHistory) return std::unexpected(error(ControllerFailure::ConversationTooLarge));
  std::vector<ChatMessage> messages;
  messages.reserve(list->size());
  for (const auto& entry : *list) {
    auto role = api::string_field(entry, "role", 32);
    if (!role) return std::unexpected(role.error());
    if (*role != "user" && *role != "assistant") return std::unexpected(error(ControllerFailure::UnknownMessageType));
    auto content = api::string_field(entry, "content", kMaxContentChars);
    if (!content) return std::unexpected(content.error());
    auto request = reference_field(entry, "request_id");
    if (!request) return std::unexpected(request.error());
    messages.push_back({std::move(*role), std::move(*content), std::move(*request)});
  }
  // 8. Truncated only when it says so with a boolean.
  const Json* truncated_member = json::member(*session, "events_truncated");
  const bool truncated = truncated_member != nullptr && truncated_member->is_boolean() && truncated_member->get<bool>();
  // 9. The messages.
  messages_ = std::move(messages);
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
    notice_ = notice_text(truncated ? Notice::HistoryTruncated : Notice::UpToDate);
  }
  return {};
}

}  // namespace orv::controller
