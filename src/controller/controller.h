// The whole state of the direct service side: the sign-in, the current conversation and its
// messages, the known conversations and the requests whose replies are not confirmed. Every
// direct command works on it while holding the application's controller lock, and answers with
// its snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/service_client.h"
#include "controller/conversation.h"
#include "journal/pending_journal.h"
#include "protocol/stream_reply.h"
#include "session/auth_session.h"

namespace orv::controller {

using api::ServiceError;
using json::Json;

// Pushes a named event with a JSON payload to the page (the reply's fragments), waiting for room
// no later than `until`.
using EventSink = protocol::FragmentSink;

class Controller {
 public:
  static constexpr std::size_t kMaxConversations = controller::kMaxConversations;

  Controller(std::filesystem::path folder, std::unique_ptr<api::ServiceClient> client, std::string selected,
             session::Clock clock = session::system_now);

  // ---- commands: each answers with the snapshot's JSON text --------------------------------
  std::string bootstrap();
  std::string send_code(std::string_view email);
  std::string create_account(std::string_view email);
  std::string create_with_password(std::string_view email, std::string_view password);
  std::string sign_in(std::string_view email, std::string_view secret, bool password);
  std::string refresh();
  std::string open_conversation(std::string_view id);
  std::string new_conversation();
  std::string send(std::string_view text, const EventSink& events);
  std::string sign_out();

  // ---- the snapshot and the failure rule ---------------------------------------------------
  std::string snapshot() const;
  void report_failure(const ServiceError& failure);

  // ---- operations the commands are made of -------------------------------------------------
  std::expected<void, ServiceError> ensure_fresh_session();
  std::expected<std::string, ServiceError> access_token() const;
  std::expected<void, ServiceError> adopt_session(session::AuthSession fresh);
  std::expected<void, ServiceError> save_session();
  void remember_conversation(const std::string& id, const std::string& title);
  std::expected<void, ServiceError> save_references();
  // `keep_selection`: the stored selection is not applied and a fresh conversation stays fresh (a
  // load the user did not ask for).
  std::expected<void, ServiceError> load_references(bool keep_selection = false);
  std::expected<void, ServiceError> refresh_conversations();
  std::expected<void, ServiceError> load_history();

  // ---- state, read by tests and by the commands --------------------------------------------
  const std::filesystem::path& folder() const { return folder_; }
  api::ServiceClient& client() { return *client_; }
  const std::optional<session::AuthSession>& session() const { return session_; }
  const std::string& notice() const { return notice_; }
  const std::string& selected() const { return selected_; }
  const std::vector<ChatMessage>& messages() const { return messages_; }
  const std::vector<ConversationEntry>& conversations() const { return conversations_; }
  const journal::PendingJournal& pending() const { return pending_; }
  bool access_denied() const { return access_denied_; }

 private:
  // The references item of the signed-in account.
  std::string references_item() const;
  // Before a command may write the references item: the signed-in account's item was read (or
  // found absent) by this process, else it is read now. Nothing is written over entries that
  // were never read.
  std::expected<void, ServiceError> ensure_references();
  void clear_conversation_state();
  // A sign-in or restore of another account (or of one after none): nothing of the previous
  // account's conversations stays; after another account, not its selection either.
  void start_account(const std::string& user_id);
  void drop_session();
  // Restores the saved sign-in: the second half of bootstrap.
  std::expected<void, ServiceError> restore_session();
  std::expected<void, ServiceError> send_email(std::string_view email, bool create_user);
  // After tokens arrived: check them, adopt the session, load and list the account's conversations.
  std::expected<void, ServiceError> sign_in_with(const Json& token_response);
  // The reply exchange of send, from step 3 on; nothing changes when it returns early.
  std::expected<void, ServiceError> send_message(std::string_view text, const EventSink& events);
  std::string finish(const std::expected<void, ServiceError>& outcome);

  std::filesystem::path folder_;
  std::unique_ptr<api::ServiceClient> client_;
  session::Clock clock_;
  std::optional<session::AuthSession> session_;
  std::string email_draft_;
  bool code_sent_ = false;
  bool access_denied_ = false;
  std::string notice_;
  std::string selected_;
  bool fresh_conversation_ = false;
  std::vector<ChatMessage> messages_;
  std::vector<ConversationEntry> conversations_;  // least recently touched first
  journal::PendingJournal pending_;
  // The account whose references item this process has read (or found absent); only that
  // account's item is ever written.
  std::optional<std::string> references_owner_;
};

}  // namespace orv::controller
