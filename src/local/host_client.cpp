/*
 * Sends single JSON requests to the local Work host, checks what goes out and judges what comes
 * back. host_request reads the token, resolves the route against the endpoint, sends, and then
 * sorts the outcome by status, content type, body and JSON, in that order, before it removes the
 * token from the parsed value. The checks of titles and send options return trimmed input or a
 * refusal text, while those of host records return yes or no. No state is kept between calls.
 */
#include "local/host_client.h"

#include "local/failure.h"

#include <fcntl.h>

#include <array>

#include "base/text.h"
#include "base/uuid.h"

namespace orv::local {
namespace {

constexpr std::string_view kTokenUnavailable =
    "The local host token is unavailable. Start the Work host with the same state directory, then reconnect.";
constexpr std::string_view kTokenInvalid = "The local host token file is invalid.";
constexpr std::string_view kRouteInvalid = "The local route is invalid.";
constexpr std::string_view kOffline =
    "The local Work host is offline or timed out. A submitted task may still be running; check history before sending again.";
constexpr std::string_view kUnsupportedFormat = "The local host returned an unsupported response format.";
constexpr std::string_view kReadFailed =
    "The local response could not be read. Check task history before retrying a send.";
constexpr std::string_view kTooLarge = "The local response exceeded the supported size.";
constexpr std::string_view kInvalidJson = "The local host returned invalid JSON.";
constexpr std::string_view kRedirect =
    "The local host tried to redirect a private request. Redirects are blocked.";
constexpr std::string_view kRejectedInput = "The host rejected this task input. Review the request before retrying.";
constexpr std::string_view kRefusedAuth =
    "The local host refused authentication. Check its state directory and reconnect.";
constexpr std::string_view kGone = "That task or approval is no longer available. Reload the task before acting.";
constexpr std::string_view kConflict =
    "The host could not accept this action in the current task state. Reload the task before retrying.";
constexpr std::string_view kUnconfirmed =
    "The local host could not confirm this action. Check task history before retrying.";
constexpr std::string_view kInvalidTask = "Select a valid local task.";
constexpr std::string_view kBadTitle = "Enter a task title of at most 256 bytes.";
constexpr std::string_view kBadPrompt = "Enter a task of at most 256 KB.";
constexpr std::string_view kBadPreset = "Select a valid sampling preset.";
constexpr std::string_view kBadSampling = "The sampling settings are invalid or too large.";

constexpr std::size_t kTokenLimit = 4096;
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr auto kRequestDeadline = std::chrono::seconds(20);

// A closed list: a turn whose phase is not here fails check_turn.
constexpr std::array<std::string_view, 8> kPhases = {
    "queued", "thinking", "awaiting_consent", "tool", "writing", "done", "failed", "cancelled"};

// The search goes on behind each hit, so inserted text is not scanned again: with the token `abc`,
// `xabcy` becomes `x[redacted]y`. An empty token returns early, because it would match at every
// position and the loop would not end.
std::string replace_token(std::string_view s, std::string_view token) {
  std::string out;
  if (token.empty()) return std::string(s);
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(token, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += "[redacted]";
    pos = hit + token.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool is_string(const Json& v, std::string_view key) { return json::string_member(v, key).has_value(); }

bool is_type(const Json& v, std::string_view key, Json::value_t type) {
  const Json* m = json::member(v, key);
  return m != nullptr && m->type() == type;
}

bool is_object_member(const Json& v, std::string_view key) { return is_type(v, key, Json::value_t::object); }

bool is_bool_member(const Json& v, std::string_view key) { return is_type(v, key, Json::value_t::boolean); }

// Uses is_number and not is_type, since the JSON library has separate types for signed, unsigned
// and floating numbers.
bool is_number_member(const Json& v, std::string_view key) {
  const Json* m = json::member(v, key);
  return m != nullptr && m->is_number();
}

// A missing member and one that is no array both fail; an empty array passes, as no element can
// fail.
template <class Pred>
bool is_array_of(const Json& v, std::string_view key, Pred pred) {
  const Json* m = json::member(v, key);
  if (m == nullptr || !m->is_array()) return false;
  for (const auto& e : *m)
    if (!pred(e)) return false;
  return true;
}

bool is_task_id(const Json& v, std::string_view key) {
  const auto s = json::string_member(v, key);
  return s && parse_task_id(*s).has_value();
}

}  // namespace

// Surrounding white space is cut before the length check, so a final newline in the file does not
// count. What remains must be at least 16 bytes, each from 0x21 to 0x7E; a line break inside would
// not fit in the Authorization header.
std::expected<std::string, std::string> read_host_token(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = state_dir / "work.token";
  const int fd = open_for_reading(path);
  if (fd < 0) return fail(kTokenUnavailable);
  auto bytes = read_bounded(fd, kTokenLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return fail(kTokenInvalid);
  const std::string_view token = text::trim_white_space(*bytes);
  if (token.size() < 16) return fail(kTokenInvalid);
  for (const char c : token)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return fail(kTokenInvalid);
  return std::string(token);
}

// Every 3xx is a refusal. Codes not listed, such as 500, get the unconfirmed text, because the
// host may already have acted.
std::string host_status_text(int status) {
  if (status >= 300 && status <= 399) return std::string(kRedirect);
  switch (status) {
    case 400: case 413: case 422: return std::string(kRejectedInput);
    case 401: case 403: return std::string(kRefusedAuth);
    case 404: return std::string(kGone);
    case 409: return std::string(kConflict);
    default: return std::string(kUnconfirmed);
  }
}

namespace {

// Compares the whole key without regard to ASCII case: `Authorization` matches, `token_count` does
// not.
bool is_secret_key(std::string_view key) {
  const std::string lower = text::ascii_lower(key);
  return lower == "token" || lower == "access_token" || lower == "refresh_token" || lower == "authorization";
}

}  // namespace

// Works from the inside out: children are cleaned before their parent's keys change. Strings and
// keys lose the token text; secret members go entirely, whatever they hold. With an empty token
// only the secret members are removed.
void redact_host_value_in_place(Json& value, std::string_view token) {
  switch (value.type()) {
    case Json::value_t::object: {
      // Collected first and applied after the loop, because erasing or inserting members during
      // the iteration could invalidate it.
      std::vector<std::string> dropped, renamed;
      for (auto& [key, member] : value.items()) {
        if (is_secret_key(key)) {
          dropped.push_back(key);
          continue;
        }
        redact_host_value_in_place(member, token);
        if (!token.empty() && key.find(token) != std::string::npos) renamed.push_back(key);
      }
      for (const auto& key : dropped) value.erase(key);
      for (const auto& key : renamed) {
        // Moved out before the erase destroys it. If the redacted key already exists, its value is
        // overwritten.
        Json moved = std::move(value[key]);
        value.erase(key);
        value[replace_token(key, token)] = std::move(moved);
      }
      return;
    }
    case Json::value_t::array:
      for (auto& e : value) redact_host_value_in_place(e, token);
      return;
    case Json::value_t::string: {
      auto& s = value.get_ref<std::string&>();
      if (!token.empty() && s.find(token) != std::string::npos) s = replace_token(s, token);
      return;
    }
    default:
      return;
  }
}

Json redact_host_value(const Json& value, std::string_view token) {
  Json copy = value;
  redact_host_value_in_place(copy, token);
  return copy;
}

// The token is read first; without one no request is sent. Failure texts do not quote the host's
// answer, so its unredacted content does not get out that way.
std::expected<Json, std::string> host_request(const WorkConfig& config, std::string_view method,
                                              std::string_view path, const std::optional<Json>& body,
                                              bool allow_503) {
  auto token = read_host_token(config.state_dir);
  if (!token) return std::unexpected(token.error());

  const auto url = Url::parse(path, &config.endpoint);
  if (!url) return fail(kRouteInvalid);

  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = url->href();
  request.deadline = kRequestDeadline;
  request.headers.push_back({"Authorization", "Bearer " + *token});
  request.headers.push_back({"Accept", "application/json"});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::dump(*body);
  }

  auto result = config.client->request(request, kBodyLimit, allow_503 ? kBodyLimit : 0);
  const platform::HttpHead* head = nullptr;
  // An error may still carry a head, when the response began but its body failed. The status then
  // decides: a 401 with a broken body reports refused authentication, not an offline host.
  if (result) {
    head = &result->head;
  } else if (result.error().head) {
    head = &*result.error().head;
  } else {
    return fail(kOffline);
  }

  const int status = head->status;
  // With allow_503 a 503 goes on like a 200, and its body must be JSON too.
  if (!((status >= 200 && status <= 299) || (status == 503 && allow_503)))
    return std::unexpected(host_status_text(status));
  const std::string type = text::ascii_lower(head->headers.get("Content-Type").value_or(""));
  // A prefix test on the lower-cased value, so `Application/JSON; charset=utf-8` passes. A missing
  // header becomes an empty text and fails.
  if (type.size() < 16 || !type.starts_with("application/json")) return fail(kUnsupportedFormat);
  // Tested after status and type, whose texts say more about the cause.
  if (!result) return fail(kReadFailed);
  if (result->body_over_limit) return fail(kTooLarge);

  auto value = json::parse(result->body);
  if (!value) return fail(kInvalidJson);
  redact_host_value_in_place(*value, *token);
  return std::move(*value);
}

// Comparing the canonical form with the lower-cased input leaves case as the only freedom:
// upper-case ids pass and come back in lower case, while other spellings that parse_uuid may take
// do not. Returned ids can then be compared as plain strings.
std::expected<std::string, std::string> parse_task_id(std::string_view text) {
  const auto id = parse_uuid(text);
  if (!id) return fail(kInvalidTask);
  std::string canonical = id->to_string();
  if (canonical != text::ascii_lower(text)) return fail(kInvalidTask);
  return canonical;
}

std::expected<std::string, std::string> check_title(std::string_view title) {
  const std::string_view trimmed = text::trim_white_space(title);
  // Counts bytes after trimming, not characters: 256 pass, 257 do not, and an `é` in UTF-8 takes
  // at least two.
  if (trimmed.empty() || trimmed.size() > 256) return fail(kBadTitle);
  return std::string(trimmed);
}

std::expected<SendInput, std::string> check_send_options(std::string_view prompt,
                                                          const std::optional<std::string>& preset,
                                                          const std::optional<Json>& sampling) {
  const std::string_view trimmed = text::trim_white_space(prompt);
  // The limit is 256 * 1024 bytes, counted after trimming.
  if (trimmed.empty() || trimmed.size() > 262144) return fail(kBadPrompt);
  if (preset) {
    if (preset->empty() || preset->size() > 64) return fail(kBadPreset);
    for (const char c : *preset) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
      if (!ok) return fail(kBadPreset);
    }
  }
  // The object test comes first; the size is that of the serialized text, so 16384 bytes pass and
  // 16385 do not.
  if (sampling && (!sampling->is_object() || json::dump(*sampling).size() > 16384)) return fail(kBadSampling);
  return SendInput{std::string(trimmed), preset, sampling};
}

bool is_turn_phase(std::string_view phase) {
  for (const auto p : kPhases)
    if (p == phase) return true;
  return false;
}

// Only the listed members are looked at; extra ones pass. The service name is compared first, so a
// record from another service fails without further work.
bool check_health(const Json& v) {
  if (!v.is_object()) return false;
  if (json::string_member(v, "service") != "orvessa-work") return false;
  return is_string(v, "status") && is_object_member(v, "engine") && is_object_member(v, "policy") &&
         is_object_member(v, "mcp") && is_object_member(v, "sampling") &&
         is_array_of(v, "presets", [](const Json& p) {
           return is_string(p, "id") && is_string(p, "label") && is_object_member(p, "profile");
         });
}

bool check_workspace(const Json& v) {
  return v.is_object() &&
         is_array_of(v, "roots", [](const Json& r) {
           return is_string(r, "label") && is_string(r, "path") && is_bool_member(r, "writable");
         }) &&
         is_array_of(v, "tools", [](const Json& t) {
           return is_string(t, "name") && is_string(t, "risk") && is_string(t, "description");
         });
}

bool check_task_summary(const Json& v) {
  return is_task_id(v, "id") && is_string(v, "title") && is_string(v, "createdAt") &&
         is_string(v, "lastActiveAt") &&
         is_array_of(v, "standingGrants", [](const Json& g) { return g.is_string(); });
}

bool check_task_list(const Json& v) {
  return v.is_object() && is_array_of(v, "sessions", [](const Json& s) { return check_task_summary(s); });
}

bool check_tool_call(const Json& v) {
  if (!(is_string(v, "id") && is_string(v, "name") && is_string(v, "summary") && is_string(v, "content") &&
        is_bool_member(v, "ok") && is_number_member(v, "elapsedMs")))
    return false;
  // The diff is optional, but when present all the members read here must be right.
  if (const Json* diff = json::member(v, "diff")) {
    return diff->is_object() && is_string(*diff, "path") && is_string(*diff, "patch") &&
           is_number_member(*diff, "added") && is_number_member(*diff, "removed");
  }
  return true;
}

// The turn must belong to the given task: `sessionId` is compared as plain text, so an id that
// differs only in case fails. The turn's own id just has to be a valid one, and `phase` is tested
// before it is dereferenced.
bool check_turn(const Json& v, std::string_view task_id) {
  const auto phase = json::string_member(v, "phase");
  return is_task_id(v, "id") && json::string_member(v, "sessionId") == task_id && is_string(v, "prompt") &&
         phase && is_turn_phase(*phase) && is_string(v, "startedAt") && is_string(v, "output") &&
         is_array_of(v, "toolCalls", [](const Json& c) { return check_tool_call(c); });
}

}  // namespace orv::local
