/*
 * Turns parsed JSON into typed values, stopping at the first field that breaks a rule. The two
 * readers of service answers return a whole result or an error, so their callers in the controller
 * keep their old state on failure. The reader of the stored item fills the caller's struct step by
 * step instead, and the steps finished before a failure remain there. Conversation and request ids
 * all pass through parse_reference, so later comparisons are between parsed forms.
 */
#include "controller/readers.h"

#include "api/response_rules.h"
#include "controller/failure.h"
#include "journal/pending_journal.h"
#include "session/failure.h"

namespace orv::controller {
namespace {

// Higher than the 100 conversations remembered: a list of 128 is accepted here, and
// remember_conversation trims it while merging. A list of 129 fails as a whole.
constexpr std::size_t kMaxListEntries = 128;
constexpr std::size_t kMaxHistory = 2000;
constexpr std::size_t kMaxContentChars = 2097152;
constexpr std::string_view kHistorySchema = "quenv4.workspace-session-snapshot.v1";

ServiceError unsupported() { return ServiceError::text(api::ApiFailure::UnsupportedResponse); }

// A JSON integer from 0 to 2^63 - 1: written without a fraction or exponent.
bool is_message_count(const Json* v) {
  if (v == nullptr) return false;
  // Compared as unsigned, so no large value can wrap to a negative one: 9223372036854775807 passes
  // and 9223372036854775808 does not.
  if (json::is_u64(*v)) return v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return false;
}

std::expected<std::string, ServiceError> reference_field(const Json& object, std::string_view key) {
  auto text = api::string_field(object, key, 64);
  if (!text) return std::unexpected(text.error());
  return parse_reference(*text);
}

}  // namespace

std::expected<std::vector<ConversationEntry>, ServiceError> read_conversation_list(const Json& answer) {
  const Json* sessions = answer.is_object() ? json::member(answer, "sessions") : nullptr;
  if (sessions == nullptr || !sessions->is_array()) return std::unexpected(unsupported());
  if (sessions->size() > kMaxListEntries) return std::unexpected(error(ControllerFailure::TooManyEntries));
  std::vector<ConversationEntry> entries;
  for (const auto& entry : *sessions) {
    // The count is checked but not kept, as ConversationEntry has no place for it. One bad entry
    // fails the whole list.
    if (!entry.is_object() || !is_message_count(json::member(entry, "message_count")))
      return std::unexpected(error(ControllerFailure::InvalidThread));
    auto id = reference_field(entry, "session_id");
    if (!id) return std::unexpected(id.error());
    auto title = api::string_field(entry, "title", 4096);
    if (!title) return std::unexpected(title.error());
    // Duplicates stay in. The caller merges from last to first and each merge replaces an entry of
    // the same id, so for A "x", B, A "y" the title "x" wins.
    entries.push_back({std::move(*id), std::move(*title)});
  }
  return entries;
}

std::expected<History, ServiceError> read_history(const Json& answer, std::string_view selected) {
  // 1. Its shape.
  const Json* session = answer.is_object() ? json::member(answer, "session") : nullptr;
  // An absent version is an empty optional, which compares unequal to the schema, so it is refused
  // like a different version.
  if (session == nullptr || !session->is_object() || json::string_member(*session, "schema_version") != kHistorySchema)
    return std::unexpected(unsupported());
  // 2. Of this conversation.
  auto id = reference_field(*session, "session_id");
  if (!id) return std::unexpected(id.error());
  // `selected` must already be in parsed form, as load_history passes it, because this is a plain
  // text comparison. Without it another conversation's messages could replace those on display.
  if (*id != selected) return std::unexpected(error(ControllerFailure::OtherConversation));
  // 3. Every message.
  const Json* list = json::member(*session, "messages");
  if (list == nullptr || !list->is_array()) return std::unexpected(unsupported());
  if (list->size() > kMaxHistory) return std::unexpected(error(ControllerFailure::ConversationTooLarge));
  History history;
  // The size was checked above, so at most 2000 places are reserved.
  history.messages.reserve(list->size());
  for (const auto& entry : *list) {
    auto role = api::string_field(entry, "role", 32);
    if (!role) return std::unexpected(role.error());
    if (*role != "user" && *role != "assistant") return std::unexpected(error(ControllerFailure::UnknownMessageType));
    auto content = api::string_field(entry, "content", kMaxContentChars);
    if (!content) return std::unexpected(content.error());
    // load_history matches this against the journal to settle an unconfirmed request, so a message
    // without a valid reference fails the history.
    auto request = reference_field(entry, "request_id");
    if (!request) return std::unexpected(request.error());
    history.messages.push_back({std::move(*role), std::move(*content), std::move(*request)});
  }
  // 4. Truncated only when it says so with a boolean.
  const Json* truncated = json::member(*session, "events_truncated");
  // A missing member, null, 1 or "true" counts as not truncated and does not fail the read.
  history.truncated = truncated != nullptr && truncated->is_boolean() && truncated->get<bool>();
  return history;
}

std::expected<void, ServiceError> read_references(const Json& stored, StoredReferences& read) {
  // 1. The first 100 ids, in order.
  if (const Json* ids = json::member(stored, "ids"); ids != nullptr && ids->is_array()) {
    std::size_t taken = 0;
    for (const auto& id : *ids) {
      // The count is tested before the id is parsed: of 150 ids, the first 100 are read and the
      // loop ends at the next one, so a malformed id beyond the limit cannot cause a failure.
      if (taken++ == kMaxConversations) break;
      auto reference = parse_reference(id.is_string() ? id.get_ref<const std::string&>() : std::string());
      if (!reference) return std::unexpected(reference.error());
      read.ids.push_back(std::move(*reference));
    }
  }
  // 2. The journal, whole or not at all.
  if (const Json* requests = json::member(stored, "pending_requests"); requests != nullptr) {
    // Stricter than the ids, where a value of another type is skipped. A failure here makes
    // load_references clear references_owner_, and save_references then refuses to write over the
    // item.
    if (!requests->is_object()) return std::unexpected(session::error(session::SessionFailure::Damaged));
    if (requests->size() > journal::PendingJournal::kMaxEntries)
      return std::unexpected(error(ControllerFailure::TooManyUnresolvedStored));
    // Filled apart from `read`, so a bad entry halfway leaves read.pending unset instead of partly
    // filled.
    std::map<std::string, std::string> entries;
    for (const auto& [conversation, request] : requests->items()) {
      auto key = parse_reference(conversation);
      if (!key) return std::unexpected(key.error());
      if (!request.is_string()) return std::unexpected(session::error(session::SessionFailure::Damaged));
      auto value = parse_reference(request.get_ref<const std::string&>());
      if (!value) return std::unexpected(value.error());
      entries.emplace(std::move(*key), std::move(*value));
    }
    read.pending = std::move(entries);
  }
  // 3. The selection, when one was saved.
  if (const auto selected = json::string_member(stored, "selected"); selected && !selected->empty()) {
    auto reference = parse_reference(*selected);
    // The ids and journal are already in `read` by now. The caller applies them, but still treats
    // the item as not read whole.
    if (!reference) return std::unexpected(reference.error());
    read.selected = std::move(*reference);
  }
  return {};
}

}  // namespace orv::controller
