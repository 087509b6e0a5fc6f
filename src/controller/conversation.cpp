/*
 * Makes the references and titles of conversations, and the JSON text of an empty, signed-out
 * state that carries only a notice.
 */
#include "controller/conversation.h"

#include "base/text.h"
#include "base/uuid.h"
#include "platform/random.h"

namespace orv::controller {

namespace {

constexpr std::size_t kTitleChars = 72;

}  // namespace

std::string new_reference() { return uuid_v4_from_bytes(platform::random_bytes<16>()).to_string(); }

std::string conversation_title(std::string_view text) { return std::string(text::first_scalars(text, kTitleChars)); }

std::string initial_snapshot(std::string_view notice) {
  // The ordered type writes keys in the order they are assigned below. dump() throws when the
  // notice is not valid UTF-8.
  nlohmann::ordered_json s;
  s["configured"] = false;
  s["signed_in"] = false;
  s["email"] = "";
  s["email_draft"] = "";
  s["code_sent"] = false;
  s["access_denied"] = false;
  s["notice"] = notice;
  s["session_id"] = "";
  s["pending_request"] = "";
  // Set explicitly, since a default value would be written as null instead of [].
  s["messages"] = nlohmann::ordered_json::array();
  s["conversations"] = nlohmann::ordered_json::array();
  return s.dump();
}

}  // namespace orv::controller
