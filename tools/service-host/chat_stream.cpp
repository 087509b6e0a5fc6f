// POST /api/orvessa/chat: the reply stream. The reply is made up from the message, so tests know
// it in advance, and holds accented letters, CJK and an emoji. The body goes out in small writes
// that cut through multi-byte characters and between CR and LF, because a client must cope with
// exactly that. A scenario set by a test bends the stream on purpose.
#include <algorithm>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "connection.h"
#include "routing.h"

namespace service_host {
namespace {

constexpr const char* kStreamSchema = "nerith.orvessa-chat-stream.v1";
constexpr const char* kModel = "reference-model";
constexpr std::size_t kFragmentBytes = 16;

struct ChatRequest {
  std::string request_id;
  std::string session_id;
  std::string text;
};

// What the writer does, step by step.
struct Write {
  std::string line;  // one JSON line with its line ending
};
struct Stall {
  int ms;
};
struct Reset {};
using Step = std::variant<Write, Stall, Reset>;

std::string reply_for(const std::string& message) {
  return "Orvessa reference reply to \xE2\x80\x9C" + first_characters(message, 40) + "\xE2\x80\x9D (" +
         std::to_string(count_characters(message)) +
         " characters): caf\xC3\xA9 cr\xC3\xA8me, na\xC3\xAFve fa\xC3\xA7"
         "ade, "
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xBF\x94\xE4\xBF\xA1 \xF0\x9F\x8C\xBF done.";
}

// The reply cut after spaces into fragments of about kFragmentBytes; together they are the reply.
std::vector<std::string> fragments_of(const std::string& reply) {
  std::vector<std::string> out(1);
  for (char c : reply) {
    out.back().push_back(c);
    if (c == ' ' && out.back().size() >= kFragmentBytes) out.emplace_back();
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string line_of(Json event, bool crlf) {
  event["schema_version"] = kStreamSchema;
  return event.dump() + (crlf ? "\r\n" : "\n");
}

Json result_of(const ChatRequest& r, const std::string& request_id, const std::string& text) {
  return {{"outcome", "completed"}, {"session_id", r.session_id},          {"request_id", request_id},
          {"model_id", kModel},     {"response_digest", sha256_hex(text)}, {"text", text}};
}

// The final text the service settles on; only "mismatch" differs from the fragments.
std::string final_text(const ChatScenario& s, const std::string& reply) {
  return s.name == "mismatch" ? reply + " (revised)" : reply;
}

std::vector<Step> plan_for(const ChatScenario& s, const ChatRequest& r, const std::string& reply) {
  const auto fragments = fragments_of(reply);
  const auto write = [&](const Json& event) { return Step{Write{line_of(event, s.crlf)}}; };
  const auto completed = [&](const std::string& request_id, const std::string& text) {
    return write({{"type", "completed"}, {"result", result_of(r, request_id, text)}});
  };
  // How many fragments go out before the scenario's fault, never all of them.
  const auto before_fault = [&](int fallback) {
    const int n = s.after >= 0 ? s.after : fallback;
    return std::min<std::size_t>(static_cast<std::size_t>(n), fragments.size() - 1);
  };

  std::vector<Step> steps;
  const auto deltas = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) steps.push_back(write({{"type", "delta"}, {"text", fragments[i]}}));
  };
  if (s.name == "record_only") {
    steps.push_back(Stall{s.stall_ms > 0 ? s.stall_ms : 600000});
    steps.push_back(Reset{});
  } else if (s.name == "error") {
    deltas(0, before_fault(1));
    steps.push_back(write(
        {{"type", "error"}, {"error", s.error.empty() ? "The assistant could not finish this reply." : s.error}}));
  } else if (s.name == "end_early") {
    deltas(0, before_fault(2));
  } else if (s.name == "reset") {
    deltas(0, before_fault(1));
    steps.push_back(Reset{});
  } else if (s.name == "stall") {
    const std::size_t k = before_fault(1);
    deltas(0, k);
    steps.push_back(Stall{s.stall_ms > 0 ? s.stall_ms : 60000});
    deltas(k, fragments.size());
    steps.push_back(completed(r.request_id, reply));
  } else {
    deltas(0, fragments.size());
    const std::string request_id = s.name == "foreign_request" ? new_uuid() : r.request_id;
    steps.push_back(completed(request_id, final_text(s, reply)));
    if (s.name == "double_completed") steps.push_back(completed(request_id, reply));
  }
  return steps;
}

// Where a line is cut into separate writes: inside its first multi-byte character, between CR
// and LF, and every `piece_bytes` bytes.
std::vector<std::string> pieces_of(const std::string& line, std::size_t piece_bytes) {
  std::set<std::size_t> cuts;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (static_cast<unsigned char>(line[i]) >= 0xC0) {
      cuts.insert(i + 1);
      break;
    }
  if (line.size() >= 2 && line.ends_with("\r\n")) cuts.insert(line.size() - 1);
  if (piece_bytes > 0)
    for (std::size_t p = piece_bytes; p < line.size(); p += piece_bytes) cuts.insert(p);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    if (cut <= start || cut >= line.size()) continue;
    pieces.push_back(line.substr(start, cut - start));
    start = cut;
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

// Writes the plan; false breaks the connection off (a reset, or the host stopping).
// `before_end` runs once every line went out, before the body's end does: a client cannot have
// the whole reply before that.
bool write_plan(Host& host, const std::vector<Step>& steps, const ChatScenario& s, int fd, httplib::DataSink& sink,
                const std::function<void()>& before_end) {
  const int delay_ms = s.delay_ms > 0 ? s.delay_ms : (s.name == "slow" ? 150 : 0);
  for (const Step& step : steps) {
    if (const auto* stall = std::get_if<Stall>(&step)) {
      if (!host.pause(stall->ms)) return false;
    } else if (std::holds_alternative<Reset>(step)) {
      reset_connection(fd);
      return false;
    } else {
      for (const auto& piece : pieces_of(std::get<Write>(step).line, s.piece_bytes)) {
        if (delay_ms > 0 && !host.pause(delay_ms)) return false;
        if (!sink.write(piece.data(), piece.size())) return false;
      }
    }
  }
  before_end();
  sink.done();
  return true;
}

// The body must be a JSON object with exactly the three string members.
std::optional<ChatRequest> chat_request(const httplib::Request& req) {
  const Json body = body_json(req);
  if (!body.is_object() || body.size() != 3) return std::nullopt;
  for (const char* name : {"request_id", "session_id", "text"})
    if (!body.contains(name) || !body[name].is_string()) return std::nullopt;
  ChatRequest r{body["request_id"], body["session_id"], body["text"]};
  if (!is_reference(r.request_id) || !is_reference(r.session_id) || r.text.empty()) return std::nullopt;
  return r;
}

void refuse(httplib::Response& res, const ChatScenario& s) {
  Json body = {{"error", s.error.empty() ? "The message was refused." : s.error}};
  if (!s.code.empty()) body["code"] = s.code;
  if (!s.trace.empty()) res.set_header("X-Nerith-Trace-Id", s.trace);
  answer(res, s.status, body);
}

// What the history keeps of this message, whatever happens to the stream afterwards.
void record(Host& host, const std::string& user, const ChatRequest& r, const ChatScenario& s,
            const std::string& reply) {
  host.conversations.add_message(user, r.session_id, {"user", r.text, r.request_id});
  const bool answered = s.name != "error" && s.name != "record_only" && s.record_reply;
  if (answered) host.conversations.add_message(user, r.session_id, {"assistant", final_text(s, reply), r.request_id});
}

// A whole stream of these scenarios is a valid reply; the others prove nothing.
bool completes(const ChatScenario& s) {
  static const std::set<std::string> valid = {"normal", "slow", "stall"};
  return valid.contains(s.name) && lower_ascii(s.content_type).rfind("application/x-ndjson", 0) == 0;
}

void serve_chat(Host& host, const httplib::Request& req, httplib::Response& res) {
  const Json body = body_json(req);
  const std::string logged = body.is_object() && body.contains("request_id") && body["request_id"].is_string()
                                 ? body["request_id"].get<std::string>()
                                 : "";
  const auto refused = [&](int status, const Json& error) {
    host.tests.log_chat_outcome(logged, "refused:" + std::to_string(status));
    answer(res, status, error);
  };
  const auto user = service_user(host, req, res);
  if (!user) return host.tests.log_chat_outcome(logged, "refused:" + std::to_string(res.status));
  if (req.get_header_value("Accept").find("application/x-ndjson") == std::string::npos)
    return refused(406, {{"error", "Accept must allow application/x-ndjson."}});
  if (lower_ascii(req.get_header_value("Content-Type")).rfind("application/json", 0) != 0)
    return refused(415, {{"error", "Content-Type must be application/json."}});
  const auto r = chat_request(req);
  if (!r) return refused(400, {{"error", "Expected exactly request_id, session_id and text."}});
  if (host.conversations.belongs_to_other(*user, r->session_id))
    return refused(403, {{"error", "This conversation belongs to another account."}});

  const ChatScenario scenario = host.tests.take_chat();
  if (scenario.name == "refuse") {
    host.tests.log_chat_outcome(r->request_id, "refused:" + std::to_string(scenario.status));
    return refuse(res, scenario);
  }
  const std::string reply = reply_for(r->text);
  // A repeated request is answered again but never recorded twice; /__counts shows it.
  if (!host.conversations.mark_sent(*user, r->request_id)) record(host, *user, *r, scenario, reply);

  auto steps = std::make_shared<const std::vector<Step>>(plan_for(scenario, *r, reply));
  if (scenario.name == "raw_head") {
    // A head of the test's choosing, then the whole stream and blank lines up to pad_to bytes.
    std::string bytes = scenario.raw_head;
    for (const Step& step : *steps)
      if (const auto* w = std::get_if<Write>(&step)) bytes += w->line;
    while (bytes.size() < scenario.pad_to)
      bytes.append(std::min<std::size_t>(scenario.pad_to - bytes.size(), 65536), '\n');
    host.tests.log_chat_outcome(r->request_id, "garbled");
    write_raw_and_close(req, bytes);
    return;
  }
  const int fd = socket_of(req);
  res.set_header("Cache-Control", "no-store");
  const std::string request_id = r->request_id;
  res.set_chunked_content_provider(
      scenario.content_type, [&host, steps, scenario, fd, request_id](std::size_t, auto& sink) {
        const bool whole = write_plan(host, *steps, scenario, fd, sink, [&] {
          host.tests.log_chat_outcome(request_id, completes(scenario) ? "completed" : "broken");
        });
        if (!whole) host.tests.log_chat_outcome(request_id, "broken");
        return whole;
      });
}

}  // namespace

void add_chat_route(httplib::Server& server, Host& host) {
  server.Post("/api/orvessa/chat",
              route(host, Component::service, [&host](const auto& req, auto& res) { serve_chat(host, req, res); }));
}

}  // namespace service_host
