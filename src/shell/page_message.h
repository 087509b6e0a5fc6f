// The wire protocol between a page and the shell, without any GUI: what a page may post to the
// bridge's message handler, and how answers go back. Every message is one JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace shell {

// The longest message text a page may post, in UTF-16 code units as the page counts them. No real
// call comes near it; anything longer is refused before it is copied out of the engine or parsed.
inline constexpr std::size_t kMaxPageMessageUnits = 2 * 1024 * 1024;

// {"kind":"invoke","cmd":"<command>","args":{...}}
struct InvokeMessage {
  std::string command;
  orv::json::Json args;  // always an object; a missing or non-object value reads as {}
};
// {"kind":"listen","event":"<name>"}
struct ListenMessage {
  std::string event;
};
// {"kind":"unlisten","event":"<name>","id":<listener id>}
struct UnlistenMessage {
  std::string event;
  std::optional<std::uint64_t> id;  // none: nothing to remove
};
using PageMessage = std::variant<InvokeMessage, ListenMessage, UnlistenMessage>;

// Why a message was refused before it reached the bridge.
enum class MessageProblem {
  Malformed,  // not a string, not JSON, or not one of the shapes above
  TooLarge,   // longer than kMaxPageMessageUnits
  NoAccess,   // the page's window holds no capability at all
};

std::string_view problem_text(MessageProblem problem);

// Parses a message text the caller has already bounded by kMaxPageMessageUnits.
std::expected<PageMessage, MessageProblem> parse_page_message(std::string_view text);

// Answers, as the injected script reads them: {"ok":true,"value":<json>} or
// {"ok":false,"error":"<text>"}.
std::string ok_answer(std::string_view value_json);
std::string error_answer(std::string_view text);

// A large answer cut where the page can read it a piece at a time, so that no one parse holds the
// page for long: the items of its list (the array, of those that hold at least two pieces'
// worth, whose longest item is the shortest) in pieces that each end at the first item boundary
// past `piece_bytes`. Lines of their own: first [path,answer], the answer with that array left
// empty and the path to it (keys and indices from the answer's top), then each piece as a JSON
// array "[item,item,...]". None when no array holds two pieces' worth, or the text is not one this
// can cut (a raw line break in it, or out of balance).
std::optional<std::string> answer_in_pieces(std::string_view answer, std::size_t piece_bytes);

// Where a part of valid UTF-8 `text` that starts at `from` ends: at most `most` bytes on (at
// least 4), and never inside a character, so that each part is valid UTF-8 too.
std::size_t text_part_end(std::string_view text, std::size_t from, std::size_t most);

}  // namespace shell
