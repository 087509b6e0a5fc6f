/*
 * Puts a common set of steps around the route handlers and registers them on the server. A control
 * request only has its token checked before its handler runs. The other requests take a canned
 * answer if one is set, are recorded in host.tests, and then pass the Host check and the drop
 * check before the canned answer or the handler replies. That order matters, because it decides
 * which requests show up in the counts and the event log. For chat requests, the exits taken here
 * before the handler also log how the request ended.
 */
#include "routing.h"

#include "connection.h"

namespace service_host {
namespace {

constexpr const char* kChatRoute = "POST /api/orvessa/chat";

// Differences are OR-ed into diff instead of returning at the first one, so with equal lengths the
// loop runs to the end wherever the mismatch lies.
bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Json headers_json(const httplib::Request& req) {
  Json out = Json::object();
  for (const auto& [name, value] : req.headers) {
    const std::string key = lower_ascii(name);
    // The header container can hold a name more than once, so repeated values are joined: "Accept:
    // a" and "accept: b" become one "accept" entry "a, b".
    out[key] = out.contains(key) ? out[key].get<std::string>() + ", " + value : value;
  }
  return out;
}

// Clients reach both components on one address, so the Host header tells which one they meant.
bool host_matches(const Host& host, Component component, const httplib::Request& req) {
  const std::string value = req.get_header_value("Host");
  // Drops the port, so "LocalHost:8443" compares as "localhost". Without a colon find() gives npos
  // and substr() keeps the whole value. The configured names are compared as they stand, so they
  // have to be lower case.
  const std::string name = lower_ascii(value.substr(0, value.find(':')));
  return name == (component == Component::service ? host.service_host : host.auth_host);
}

void record(Host& host, const httplib::Request& req, const std::string& route) {
  host.tests.record(route, req.target, headers_json(req), req.body);
  if (route != kChatRoute) return;
  const Json body = body_json(req);
  if (body.is_object() && body.contains("request_id") && body["request_id"].is_string()) {
    const std::string request_id = body["request_id"].get<std::string>();
    // Chat requests are tracked by request id, so a body without a string request_id is counted by
    // route alone. A missing session id or an unknown token is logged as an empty string.
    host.tests.count_chat_request(request_id);
    const std::string session_id =
        body.contains("session_id") && body["session_id"].is_string() ? body["session_id"].get<std::string>() : "";
    host.tests.log_chat(request_id, session_id, host.accounts.user_of_token(bearer_token(req)).value_or(""));
  }
}

// How a canned answer to a chat request ends, for the event log.
std::string canned_outcome(const Canned& canned) {
  // The first match wins: a canned status of 503 that also stalls is "broken", not "refused:503",
  // because the client does not get a clean refusal.
  if (canned.raw_head) return "garbled";
  if (canned.redirect) return "redirect";
  if (canned.stall_ms > 0 || canned.reset_mid_body) return "broken";
  if (canned.status >= 400) return "refused:" + std::to_string(canned.status);
  return "not_a_stream";
}

// The request id of a chat request's body, when it has one.
std::string chat_request_id(const httplib::Request& req) {
  // Keep this test the same as the one in record(), so that an outcome is looked up under the id
  // the request was logged with.
  const Json body = body_json(req);
  if (body.is_object() && body.contains("request_id") && body["request_id"].is_string())
    return body["request_id"].get<std::string>();
  return {};
}

void not_found(Component component, httplib::Response& res) {
  if (component == Component::auth)
    return answer(res, 404, {{"code", 404}, {"error_code", "not_found"}, {"msg", "No such route"}});
  answer(res, 404, {{"error", "not found"}});
}

}  // namespace

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Bad JSON gives a discarded value instead of an exception, and is_object() is false for it.
// Callers have to check the type before they index into the result.
Json body_json(const httplib::Request& req) { return Json::parse(req.body, nullptr, /*allow_exceptions=*/false); }

std::string bearer_token(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  // "bearer " is 7 characters long. The scheme matches in any letter case, while the token keeps
  // its own: "BEARER aBc" gives "aBc".
  if (value.size() < 7 || lower_ascii(value.substr(0, 7)) != "bearer ") return {};
  return value.substr(7);
}

// The returned handler holds host by reference, so the host has to outlive the server it is
// registered on.
httplib::Server::Handler route(Host& host, Component component, Handler handler) {
  return [&host, component, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    const int before = served_before(req);
    if (component == Component::control) {
      // Controls leave the wrapper inside this branch, so they are neither counted nor logged, and
      // canned answers and the Host check do not apply to them.
      if (!constant_time_equal(req.get_header_value("X-Control-Token"), host.control_token))
        return answer(res, 401, {{"error", "X-Control-Token required"}});
      return handler(req, res);
    }
    const std::string name = req.method + " " + req.path;
    // A canned answer for the exact target (with its query) comes before one for the path.
    auto canned = host.tests.take_canned(req.method + " " + req.target);
    // Taking a canned answer uses up one of its times, even if the request then ends in a 421 or a
    // dropped connection.
    if (!canned) canned = host.tests.take_canned(name);
    // As if the request never arrived: not counted, not logged, no answer.
    if (canned && canned->drop == "before_read") return drop_connection(socket_of(req));
    record(host, req, name);
    const bool chat = name == kChatRoute;
    if (!host_matches(host, component, req)) {
      if (chat) host.tests.log_chat_outcome(chat_request_id(req), "refused:421");
      return answer(res, 421, {{"error", "misdirected request"}});
    }
    // take_drop_reused_post() spends an armed drop, so it has to come last in its condition. With
    // one drop armed, a GET or the first POST on a connection leaves it armed, and the next POST
    // on a reused connection takes it.
    if ((req.method == "POST" && before > 0 && host.tests.take_drop_reused_post()) ||
        (canned && canned->drop == "after_read")) {
      if (chat) host.tests.log_chat_outcome(chat_request_id(req), "dropped");
      return drop_connection(socket_of(req));
    }
    if (canned) {
      if (chat) host.tests.log_chat_outcome(chat_request_id(req), canned_outcome(*canned));
      return send_canned(host, *canned, req, res, handler);
    }
    handler(req, res);
  };
}

void install_routes(httplib::Server& server, Host& host) {
  add_auth_routes(server, host);
  add_service_routes(server, host);
  add_chat_route(server, host);
  add_controls(server, host);
  // Anything else under a component's prefix is still counted and answered in its style. Routes
  // match in the order they were added, so these come last.
  for (const auto& [prefix, component] : {std::pair{"/auth/v1/.*", Component::auth}, {"/api/.*", Component::service}}) {
    // Going through route() gives unknown paths the same treatment as real ones, so a canned
    // answer can also be set for a path that has no handler.
    const auto missing = route(host, component, [component](const auto&, auto& res) { not_found(component, res); });
    server.Get(prefix, missing);
    server.Post(prefix, missing);
    server.Put(prefix, missing);
    server.Patch(prefix, missing);
    server.Delete(prefix, missing);
  }
}

}  // namespace service_host
