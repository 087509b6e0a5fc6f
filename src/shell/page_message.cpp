#include "shell/page_message.h"

#include "base/text.h"

namespace shell {

using orv::json::Json;

std::string_view problem_text(MessageProblem problem) {
  switch (problem) {
    case MessageProblem::Malformed: return "The bridge message is malformed.";
    case MessageProblem::TooLarge: return "The bridge message is too large.";
    case MessageProblem::NoAccess: return "This page has no access to commands.";
  }
  return "The bridge message is malformed.";
}

std::expected<PageMessage, MessageProblem> parse_page_message(std::string_view text) {
  // A UTF-8 text never has fewer bytes than UTF-16 units, so this bounds what the engine let by.
  if (text.size() > 3 * kMaxPageMessageUnits) return std::unexpected(MessageProblem::TooLarge);
  const auto message = orv::json::parse(text, {.reject_duplicate_keys = true});
  if (!message || !message->is_object()) return std::unexpected(MessageProblem::Malformed);
  const auto kind = orv::json::string_member(*message, "kind");
  if (!kind) return std::unexpected(MessageProblem::Malformed);
  if (*kind == "invoke") {
    const auto command = orv::json::string_member(*message, "cmd");
    if (!command) return std::unexpected(MessageProblem::Malformed);
    const Json* args = orv::json::member(*message, "args");
    return InvokeMessage{std::string(*command), args != nullptr && args->is_object() ? *args : Json::object()};
  }
  const auto event = orv::json::string_member(*message, "event");
  if (!event) return std::unexpected(MessageProblem::Malformed);
  if (*kind == "listen") return ListenMessage{std::string(*event)};
  if (*kind == "unlisten") {
    const Json* id = orv::json::member(*message, "id");
    std::optional<std::uint64_t> listener;
    if (id != nullptr && id->is_number_unsigned()) listener = id->get<std::uint64_t>();
    return UnlistenMessage{std::string(*event), listener};
  }
  return std::unexpected(MessageProblem::Malformed);
}

std::string ok_answer(std::string_view value_json) {
  std::string out = "{\"ok\":true,\"value\":";
  out += value_json;
  out += '}';
  return out;
}

std::string error_answer(std::string_view text) {
  return "{\"ok\":false,\"error\":" + orv::json::dump(Json(orv::text::to_valid_utf8(text))) + "}";
}

}  // namespace shell
