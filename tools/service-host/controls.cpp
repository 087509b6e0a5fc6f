// The test controls: POST /__control bends what the host does, GET /__counts, /__requests and
// /__codes show what it saw and issued. All of them need X-Control-Token.
#include <set>
#include <stdexcept>

#include "routing.h"

namespace service_host {
namespace {

// A control body that cannot be applied; its text goes back to the test.
struct BadControl : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The scenario names chat_from accepts; any other name is refused before a chat control is stored.
const std::set<std::string> kScenarios = {"normal",           "slow",      "error", "mismatch", "foreign_request",
                                          "double_completed", "end_early", "reset", "stall",    "refuse",
                                          "record_only",      "raw_head"};

// Bytes written as hexadecimal digits, for bodies JSON cannot carry (invalid UTF-8).
std::string from_hex(const std::string& hex) {
  std::string out;
  // Each pair of digits becomes one byte, so "c328" gives the two bytes C3 28, which are not valid
  // UTF-8.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// {"route": "POST /auth/v1/otp", "status": ..., ...}
Canned canned_from(const Json& c) {
  Canned out;
  // Kept apart from the status itself, because an omitted status also reads as 200 and the two
  // cases could not be told apart later.
  out.status_given = c.contains("status");
  out.status = c.value("status", 200);
  out.content_type = c.value("content_type", std::string("application/json"));
  // A JSON string is sent as its plain text, without quotes; any other JSON value is sent in
  // serialized form.
  if (c.contains("body")) out.body = c["body"].is_string() ? c["body"].get<std::string>() : c["body"].dump();
  // Runs after "body", so the hexadecimal form wins when a control carries both.
  if (c.contains("body_hex")) out.body = from_hex(c["body_hex"].get<std::string>());
  if (c.contains("headers"))
    for (const auto& [name, value] : c["headers"].items()) out.headers[name] = value.get<std::string>();
  if (c.contains("pad_to")) out.pad_to = c["pad_to"].get<std::size_t>();
  out.delay_ms = c.value("delay_ms", 0);
  out.stall_ms = c.value("stall_ms", 0);
  out.reset_mid_body = c.value("reset_mid_body", false);
  if (c.contains("redirect")) out.redirect = c["redirect"].get<std::string>();
  if (c.contains("raw_head")) out.raw_head = c["raw_head"].get<std::string>();
  out.drop = c.value("drop", std::string());
  // An empty drop means the key was left out and passes; any other unknown word is refused here
  // instead of being silently ignored.
  if (!out.drop.empty() && out.drop != "before_read" && out.drop != "after_read")
    throw BadControl("drop is before_read or after_read");
  // Assigned only when present, so that Canned's own default stands otherwise; pad_to, redirect
  // and raw_head work the same way.
  if (c.contains("times")) out.times = c["times"].get<int>();
  return out;
}

// {"chat": {"scenario": "stall", "times": 1, ...}}
ChatScenario chat_from(const Json& c) {
  ChatScenario s;
  s.name = c.value("scenario", std::string("normal"));
  if (!kScenarios.contains(s.name)) throw BadControl("unknown chat scenario " + s.name);
  s.times = c.value("times", 1);
  s.after = c.value("after", -1);
  s.delay_ms = c.value("delay_ms", 0);
  s.stall_ms = c.value("stall_ms", 0);
  s.error = c.value("error", std::string());
  s.status = c.value("status", 0);
  s.code = c.value("code", std::string());
  s.trace = c.value("trace", std::string());
  // Only the exact value "lf" turns CRLF off; a missing or different value keeps it on.
  s.crlf = c.value("line_end", std::string("crlf")) != "lf";
  // The type of the default decides the type value() returns, hence the explicit size_t.
  s.piece_bytes = c.value("piece_bytes", std::size_t{24});
  s.record_reply = c.value("record_reply", true);
  s.content_type = c.value("content_type", std::string("application/x-ndjson"));
  s.raw_head = c.value("head", std::string());
  s.pad_to = c.value("pad_to", std::size_t{0});
  if (s.name == "raw_head" && s.raw_head.empty()) throw BadControl("raw_head needs a head");
  // A missing status was read as 0 above, so this also refuses a "refuse" scenario that names no
  // status.
  if (s.name == "refuse" && s.status < 400) throw BadControl("refuse needs a status of 400 or more");
  return s;
}

// {"token_fault": {"member": "refresh_token", "insert": " ", "foreign_user": false, "times": 1}}
TokenFault token_fault_from(const Json& t) {
  TokenFault f;
  f.member = t.value("member", std::string("refresh_token"));
  f.insert = t.value("insert", std::string());
  f.foreign_user = t.value("foreign_user", false);
  f.times = t.value("times", 1);
  return f;
}

// No "email" key gives an empty result, which is fine for a conversation that already exists. An
// email without an account is an error, so a mistyped address is reported at once. The address is
// lower-cased just as apply_account does, so both find the same account.
std::optional<std::string> owner_from(const Host& host, const Json& c) {
  if (!c.contains("email")) return std::nullopt;
  const auto id = host.accounts.user_of_email(lower_ascii(c["email"].get<std::string>()));
  if (!id) throw BadControl("no account for " + c["email"].get<std::string>());
  return id;
}

// Turns a failed result from Conversations into BadControl, so its text reaches the test through
// the 400 answer in control.
void check(const std::expected<void, std::string>& done) {
  if (!done) throw BadControl(done.error());
}

// {"history": {"session_id", "email"?, "request_id"?, "role"?, "content"?, "fill"?, "events_truncated"?}}
void apply_history(Host& host, const Json& h) {
  const std::string id = h.value("session_id", std::string());
  const auto owner = owner_from(host, h);
  // The order matters when one body carries several of these keys. Fill comes first, so the single
  // message lands after the earlier ones as the newest. The truncated flag comes last because
  // set_truncated never creates a conversation, while the two steps before it can.
  if (h.contains("fill")) check(host.conversations.fill(id, owner, h["fill"].get<std::size_t>()));
  if (h.contains("request_id")) {
    Message m{h.value("role", std::string("assistant")), h.value("content", std::string("This reply arrived later.")),
              h["request_id"].get<std::string>()};
    check(host.conversations.append(id, owner, std::move(m)));
  }
  if (h.contains("events_truncated")) check(host.conversations.set_truncated(id, h["events_truncated"].get<bool>()));
}

// {"conversations": {"email", "count", "messages"?, "title_size"?}}
void apply_conversations(Host& host, const Json& c) {
  const auto owner = owner_from(host, c);
  // Unlike history, this always makes new conversations, so there is no existing owner to fall
  // back on.
  if (!owner) throw BadControl("conversations needs the owner's email");
  host.conversations.add_conversations(*owner, c.value("count", std::size_t{1}), c.value("messages", std::size_t{0}),
                                       c.value("title_size", std::size_t{0}));
}

Json apply_account(Host& host, const Json& a) {
  // at() throws a JSON exception when the email is missing, which control answers with 400;
  // password and confirmed have defaults instead.
  const std::string email = lower_ascii(a.at("email").get<std::string>());
  return host.accounts.put_account(email, a.value("password", std::string()), a.value("confirmed", true));
}

// One body may carry several controls; they apply in this order. The answer reports what was made.
Json apply_controls(Host& host, const Json& body) {
  // Each control takes effect as soon as it is reached. When a later one throws, the earlier ones
  // stay applied and the test gets only the error.
  Json out = {{"ok", true}};
  if (body.value("reset_counts", false)) host.tests.reset_counts();
  if (body.contains("clear")) host.tests.clear_canned(body["clear"].get<std::string>());
  // The whole body is passed on, so status, headers and the rest sit beside "route", not inside
  // it. Since "clear" ran before, one body can clear canned answers and then set a new one. The
  // answer is parsed before set_canned runs, so a refused one is not stored.
  if (body.contains("route")) host.tests.set_canned(body["route"].get<std::string>(), canned_from(body));
  if (body.contains("drop_reused_post")) {
    const Json& d = body["drop_reused_post"];
    // Accepts a switch or a number: true arms 1, false arms 0, and 3 arms 3.
    host.tests.arm_drop_reused_post(d.is_boolean() ? (d.get<bool>() ? 1 : 0) : d.get<int>());
  }
  // Comes before history and conversations, whose owner_from looks accounts up by email, so one
  // body can create an account and give it conversations.
  if (body.contains("account")) out["account"] = apply_account(host, body["account"]);
  if (body.contains("auto_confirm")) host.accounts.set_auto_confirm(body["auto_confirm"].get<bool>());
  if (body.contains("otp_length")) {
    const int n = body["otp_length"].get<int>();
    // Checked before the setter, so a refused length leaves the current one in force.
    if (n < 1 || n > 12) throw BadControl("otp_length must be 1 to 12");
    host.accounts.set_code_length(n);
  }
  if (body.contains("token_lifetime")) host.accounts.set_token_lifetime(body["token_lifetime"].get<std::int64_t>());
  if (body.contains("send_expires_at")) host.accounts.set_send_expires_at(body["send_expires_at"].get<bool>());
  if (body.contains("token_fault")) host.accounts.set_token_fault(token_fault_from(body["token_fault"]));
  if (body.contains("chat")) host.tests.set_chat(chat_from(body["chat"]));
  if (body.contains("history")) apply_history(host, body["history"]);
  if (body.contains("conversations")) apply_conversations(host, body["conversations"]);
  if (body.contains("list_limit")) host.conversations.set_list_limit(body["list_limit"].get<std::size_t>());
  if (body.contains("history_limit")) host.conversations.set_history_limit(body["history_limit"].get<std::size_t>());
  return out;
}

// Answers 400 both for controls refused by a rule (BadControl) and for values of the wrong JSON
// type; the "bad control" prefix marks the second kind.
void control(Host& host, const httplib::Request& req, httplib::Response& res) {
  const Json body = body_json(req);
  if (!body.is_object()) return answer(res, 400, {{"error", "JSON object expected"}});
  try {
    answer(res, 200, apply_controls(host, body));
  } catch (const BadControl& e) {
    answer(res, 400, {{"error", e.what()}});
  } catch (const Json::exception& e) {
    answer(res, 400, {{"error", std::string("bad control: ") + e.what()}});
  }
}

// Lets a test read the latest code issued for an address, lower-cased as in the controls; 404
// means none is there.
void codes(Host& host, const httplib::Request& req, httplib::Response& res) {
  const std::string email = lower_ascii(req.get_param_value("email"));
  const auto code = host.accounts.latest_code(email);
  if (!code) return answer(res, 404, {{"error", "no code was issued for this address"}});
  answer(res, 200, {{"email", email}, {"code", *code}});
}

}  // namespace

// Every path is wrapped by route under the control component. The wrapper keeps a reference to
// host, so host must outlive the server's handlers. The handler pointer is captured by value
// because it is a parameter of add and gone once add returns.
void add_controls(httplib::Server& server, Host& host) {
  const auto add = [&](bool post, const char* path,
                       void (*handler)(Host&, const httplib::Request&, httplib::Response&)) {
    const auto h =
        route(host, Component::control, [&host, handler](const auto& req, auto& res) { handler(host, req, res); });
    if (post)
      server.Post(path, h);
    else
      server.Get(path, h);
  };
  add(true, "/__control", control);
  add(false, "/__codes", codes);
  // These lambdas capture nothing, which lets them convert to the plain function pointer add
  // expects; host must therefore arrive as an argument.
  add(false, "/__counts",
      [](Host& host, const httplib::Request&, httplib::Response& res) { answer(res, 200, host.tests.counts()); });
  add(false, "/__requests",
      [](Host& host, const httplib::Request&, httplib::Response& res) { answer(res, 200, host.tests.requests()); });
  add(false, "/__log",
      [](Host& host, const httplib::Request&, httplib::Response& res) { answer(res, 200, host.tests.log()); });
}

}  // namespace service_host
