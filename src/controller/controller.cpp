/*
 * Runs the commands over one shared state and answers each with a JSON snapshot of it. Commands
 * that can fail chain their steps in a lambda that stops at the first error, and finish() turns
 * that error into the notice before the snapshot is taken. State changed before the failing step
 * stays changed and shows in the answer. Account changes pass through start_account, which keeps
 * one account's conversations from reaching another.
 */
#include "controller/controller.h"

#include "api/remote_config.h"
#include "base/text.h"
#include "controller/failure.h"
#include "session/failure.h"
#include "session/secure_store.h"

namespace orv::controller {

Controller::Controller(std::filesystem::path folder, std::unique_ptr<api::ServiceClient> client, std::string selected,
                       session::Clock clock)
    : folder_(std::move(folder)),
      client_(std::move(client)),
      clock_(std::move(clock)),
      selected_(std::move(selected)) {}

std::string Controller::snapshot() const {
  nlohmann::ordered_json s;
  s["configured"] = client_->public_key().has_value();
  s["signed_in"] = session_.has_value();
  s["email"] = session_ ? session_->email : "";
  s["email_draft"] = email_draft_;
  s["code_sent"] = code_sent_;
  s["access_denied"] = access_denied_;
  // dump() throws on invalid UTF-8, so the notice is made valid first.
  s["notice"] = text::to_valid_utf8(notice_);
  s["session_id"] = selected_;
  s["pending_request"] = pending_.lookup(selected_).value_or("");
  auto messages = nlohmann::ordered_json::array();
  for (const auto& m : messages_) {
    nlohmann::ordered_json o;
    o["role"] = m.role;
    o["content"] = m.content;
    o["request_id"] = m.request_id;
    messages.push_back(std::move(o));
  }
  s["messages"] = std::move(messages);
  auto conversations = nlohmann::ordered_json::array();
  // The list is kept least recently touched first; walking it backwards puts the latest
  // conversation on top.
  for (auto it = conversations_.rbegin(); it != conversations_.rend(); ++it) {
    nlohmann::ordered_json o;
    o["id"] = it->id;
    o["title"] = it->title;
    conversations.push_back(std::move(o));
  }
  s["conversations"] = std::move(conversations);
  return s.dump();
}

void Controller::report_failure(const ServiceError& failure) {
  // 1. The failure's text.  2. A 403 marks the account refused.  3. An unconfirmed request of the
  // selected conversation is said again.
  notice_ = failure.display_text();
  if (failure.kind() == ServiceError::Kind::Status && failure.http_status() == 403) access_denied_ = true;
  // Appended to the text assigned above, so repeated failures don't pile up reminders.
  if (pending_.lookup(selected_)) notice_ += notice_text(Notice::Unconfirmed);
}

// Success leaves notice_ as it was; only a failure overwrites it here.
std::string Controller::finish(const std::expected<void, ServiceError>& outcome) {
  if (!outcome) report_failure(outcome.error());
  return snapshot();
}

void Controller::clear_conversation_state() {
  conversations_.clear();
  messages_.clear();
  pending_.clear();
  // With the entries gone, the references item no longer counts as read, so it must be read again
  // before it may be written.
  references_owner_.reset();
}

// Must run while session_ still holds the previous account, since that is what user_id is compared
// with. The same account keeps everything; with no earlier session the conversations are cleared
// but the selection stays.
void Controller::start_account(const std::string& user_id) {
  if (session_ && session_->user_id == user_id) return;
  clear_conversation_state();
  if (!session_) return;
  // Another account was signed in: its conversation and its refusal are not this one's.
  selected_ = new_reference();
  fresh_conversation_ = false;
  access_denied_ = false;
}

void Controller::drop_session() {
  // Wiped before the reset, because afterwards the session's contents can no longer be reached.
  if (session_) session::wipe(*session_);
  session_.reset();
}

std::string Controller::references_item() const { return "refs:" + (session_ ? session_->user_id : std::string()); }

// ---- commands ------------------------------------------------------------------------------

std::string Controller::bootstrap() {
  auto outcome = [&]() -> std::expected<void, ServiceError> {
    // 1. The configuration and its public key.
    if (auto configured = api::apply_remote_config(*client_); !configured) return configured;
    // 2.-6. The saved sign-in, refreshed, saved, and the account's conversations.
    return restore_session();
  }();
  return finish(outcome);
}

std::string Controller::refresh() {
  auto outcome = [&]() -> std::expected<void, ServiceError> {
    // Comes first so that the stored entries are known before the refresh works on the list.
    if (auto ready = ensure_references(); !ready) return ready;
    return refresh_conversations();
  }();
  return finish(outcome);
}

std::string Controller::open_conversation(std::string_view id) {
  // 1. A reference, or nothing changes.
  auto reference = parse_reference(id);
  // A malformed id returns here, with the selection and messages untouched.
  if (!reference) return finish(std::unexpected(reference.error()));
  // 2. The selection changes whatever follows.
  selected_ = std::move(*reference);
  fresh_conversation_ = false;
  // Emptied before loading, so a failed load can't show the former conversation's messages under
  // the new selection.
  messages_.clear();
  // 3.-5. Its history, then the references.
  auto outcome = [&]() -> std::expected<void, ServiceError> {
    if (auto fresh = ensure_fresh_session(); !fresh) return fresh;
    if (auto ready = ensure_references(); !ready) return ready;
    if (auto loaded = load_history(); !loaded) return loaded;
    // Reached only after ensure_references succeeded, so stored entries that were never read
    // aren't overwritten.
    return save_references();
  }();
  return finish(outcome);
}

// Works on local state alone and cannot fail, so it skips finish(); the known conversations and
// pending requests are kept.
std::string Controller::new_conversation() {
  selected_ = new_reference();
  fresh_conversation_ = true;
  messages_.clear();
  access_denied_ = false;
  notice_ = notice_text(Notice::FreshConversation);
  return snapshot();
}

}  // namespace orv::controller
