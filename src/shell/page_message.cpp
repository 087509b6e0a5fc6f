#include "shell/page_message.h"

#include <algorithm>
#include <vector>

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

namespace {

// Where a string literal that opens at `at` (its quote) ends: the index just past its closing
// quote, or npos.
std::size_t past_string(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> answer_in_pieces(std::string_view answer, std::size_t piece_bytes) {
  if (answer.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // First the array to cut: of those that hold at least two pieces' worth, the one whose longest
  // item is the shortest (the items of a list, not a larger array that holds the list as one of
  // its few items); the largest of those.
  std::size_t best_open = 0, best_close = 0, best_item = 0;
  {
    struct Open {
      std::size_t at;          // its '[' or '{'
      std::size_t item_start;  // an array's current item
      std::size_t longest_item;
    };
    std::vector<Open> opens;
    for (std::size_t i = 0; i < answer.size(); ++i) {
      const char c = answer[i];
      if (c == '"') {
        i = past_string(answer, i);
        if (i == std::string_view::npos) return std::nullopt;
        --i;
      } else if (c == '[' || c == '{') {
        opens.push_back({i, i + 1, 0});
      } else if (c == ',' && !opens.empty()) {
        Open& open = opens.back();
        open.longest_item = std::max(open.longest_item, i - open.item_start);
        open.item_start = i + 1;
      } else if (c == ']' || c == '}') {
        if (opens.empty() || answer[opens.back().at] != (c == ']' ? '[' : '{')) return std::nullopt;
        const Open open = opens.back();
        opens.pop_back();
        if (c != ']' || i - open.at < 2 * piece_bytes) continue;
        const std::size_t longest = std::max(open.longest_item, i - open.item_start);
        if (best_close == 0 || longest < best_item || (longest == best_item && i - open.at > best_close - best_open)) {
          best_open = open.at;
          best_close = i;
          best_item = longest;
        }
      }
    }
    if (!opens.empty() || best_close == 0) return std::nullopt;
  }
  // Then the path to it, walking again up to its place: each open container's next key (the
  // literal as it stands, already a JSON string) or index.
  struct Level {
    bool array;
    std::size_t index = 0;
    std::string_view key;
  };
  std::vector<Level> levels;
  for (std::size_t i = 0; i < best_open; ++i) {
    const char c = answer[i];
    if (c == '"') {
      const std::size_t end = past_string(answer, i);
      // A string in an object that a colon follows is the next member's key.
      std::size_t after = end;
      while (after < answer.size() && (answer[after] == ' ' || answer[after] == '\t')) ++after;
      if (!levels.empty() && !levels.back().array && after < answer.size() && answer[after] == ':')
        levels.back().key = answer.substr(i, end - i);
      i = end - 1;
    } else if (c == '[' || c == '{') {
      levels.push_back({c == '[', 0, {}});
    } else if (c == ']' || c == '}') {
      levels.pop_back();
    } else if (c == ',' && !levels.empty() && levels.back().array) {
      ++levels.back().index;
    }
  }
  std::string out = "[[";
  for (std::size_t l = 0; l < levels.size(); ++l) {
    if (l > 0) out += ',';
    if (levels[l].array) {
      out += std::to_string(levels[l].index);
    } else {
      out += levels[l].key;
    }
  }
  out += "],";
  // Every piece but the last holds at least `piece_bytes`, and each adds its brackets and line break.
  out.reserve(answer.size() + out.size() + 8 + 3 * ((best_close - best_open) / piece_bytes + 2));
  out.append(answer.substr(0, best_open + 1)).append(answer.substr(best_close)).append("]");
  // Then its items, cut at the commas between them.
  std::size_t piece_start = best_open + 1;
  int depth = 0;
  const auto end_piece = [&](std::size_t end) {
    out.append("\n[").append(answer.substr(piece_start, end - piece_start)).append("]");
  };
  for (std::size_t i = best_open + 1; i < best_close; ++i) {
    const char c = answer[i];
    if (c == '"') {
      i = past_string(answer, i) - 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0 && i - piece_start >= piece_bytes) {
      end_piece(i);
      piece_start = i + 1;
    }
  }
  end_piece(best_close);
  return out;
}

std::size_t text_part_end(std::string_view text, std::size_t from, std::size_t most) {
  std::size_t end = std::min(text.size(), from + most);
  // A UTF-8 continuation byte (10xxxxxx) is never a character's first.
  while (end < text.size() && end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace shell
