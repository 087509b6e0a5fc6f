// Sending a message: recorded as unconfirmed on disk before it leaves, streamed, verified, and
// never sent again on the user's behalf.
#include "controller/controller.h"
#include "controller/failure.h"
#include "platform/test_hooks.h"
#include "protocol/stream_reply.h"

namespace orv::controller {
namespace {

// Statuses with which the service says it refused the message: it was not taken, so it is not
// pending either.
bool is_refusal(const ServiceError& failure) {
  if (failure.kind() != ServiceError::Kind::Status) return false;
  switch (failure.http_status()) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 415:
    case 429: return true;
    default: return false;
  }
}

}  // namespace

std::string Controller::send(std::string_view text, const EventSink& events) {
  // 1. Signed out or refused: nothing happens.  2. An unconfirmed request here: nothing happens.
  if (!session_ || access_denied_) return snapshot();
  // The account's stored requests are known before anything is recorded or sent.
  if (auto ready = ensure_references(); !ready) return finish(ready);
  if (pending_.lookup(selected_)) return snapshot();
  return finish(send_message(text, events));
}

std::expected<void, ServiceError> Controller::send_message(std::string_view text, const EventSink& events) {
  // 3. The message.  4. Its request reference.  5. A token that lives long enough.
  auto message = check_message_text(text);
  if (!message) return std::unexpected(message.error());
  const std::string request_id = new_reference();
  if (auto fresh = ensure_fresh_session(); !fresh) return fresh;
  // 6. Both references hold by construction; checked all the same.
  if (auto checked = parse_reference(selected_); !checked) return std::unexpected(checked.error());
  if (auto checked = parse_reference(request_id); !checked) return std::unexpected(checked.error());
  // 7. Bounded.
  if (pending_.size() >= journal::PendingJournal::kMaxEntries)
    return std::unexpected(error(ControllerFailure::CheckUnresolved));
  // 8.-10. Recorded, and on disk before it leaves: after a crash from here on the next start
  // knows the request and treats its reply as unconfirmed.
  pending_.record(selected_, request_id);
  fresh_conversation_ = false;
  remember_conversation(selected_, conversation_title(*message));
  platform::test_pause("before-references-write");
  if (auto saved = save_references(); !saved) return saved;
  platform::test_pause("after-references-write");
  // 11. Shown.
  messages_.push_back({"user", *message, request_id});
  // 12.-13. The exchange.
  auto token = access_token();
  if (!token) return std::unexpected(token.error());
  const std::string conversation = selected_;
  auto reply = protocol::stream_reply(*client_, *message, conversation, request_id, *token,
                                      [&](std::string_view name, const Json& payload, protocol::Deadline until) {
                                        if (events) events(name, payload, until);
                                      });
  platform::test_pause("after-reply");
  // 14. A verified reply: kept, resolved and saved.
  if (reply) {
    messages_.push_back({"assistant", std::move(*reply), request_id});
    pending_.resolve(conversation, request_id);
    if (auto saved = save_references(); !saved) return saved;
    notice_ = notice_text(Notice::ReplyReceived);
    return {};
  }
  // 15. A refusal takes the message back; anything else leaves it unconfirmed.
  if (is_refusal(reply.error())) {
    pending_.resolve(conversation, request_id);
    std::erase_if(messages_, [&](const ChatMessage& m) { return m.request_id == request_id; });
    if (auto saved = save_references(); !saved) return saved;
  }
  return std::unexpected(reply.error());
}

}  // namespace orv::controller
