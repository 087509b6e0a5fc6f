// The hosted service's JSON routes: the configuration document, the conversation list and a
// conversation's history.
#include "routing.h"

namespace service_host {
namespace {

Json config_document(const Host& host) {
  return {{"schema_version", "nerith.mobile-config.v1"},
          {"site_url", host.service_origin},
          {"supabase_url", host.auth_base_url},
          {"api_base", "/api/mobile"},
          {"access", "account"},
          {"supabase_publishable_key", host.publishable_key}};
}

// Without a session_id this lists the user's conversations; with one it answers that
// conversation's history and logs which replies it held.
void sessions(Host& host, const httplib::Request& req, httplib::Response& res) {
  const auto user = service_user(host, req, res);
  if (!user) return;
  // Tests for presence, not for a value, so "?session_id=" goes on to the reference check below
  // instead of getting the list.
  if (!req.has_param("session_id")) return answer(res, 200, host.conversations.list(*user));
  const std::string id = req.get_param_value("session_id");
  if (!is_reference(id)) return answer(res, 400, {{"error", "session_id must be a conversation reference"}});
  const auto history = host.conversations.history(*user, id);
  // The error held by history() is used directly as the HTTP status.
  if (!history) return answer(res, history.error(), {{"error", "This conversation belongs to another account."}});
  Json replies = Json::array();
  // Collects the request ids of the assistant messages in history order. A user message r1, its
  // reply r1 and a user message r2 give ["r1"], which shows that r2 has no reply yet.
  for (const auto& m : (*history)["session"]["messages"])
    if (m["role"] == "assistant") replies.push_back(m["request_id"]);
  host.tests.log_history(*user, id, replies);
  answer(res, 200, *history);
}

}  // namespace

std::optional<std::string> service_user(Host& host, const httplib::Request& req, httplib::Response& res) {
  // A request without an Origin header passes. One that sends it has to match service_origin
  // exactly, including scheme and port.
  if (req.has_header("Origin") && req.get_header_value("Origin") != host.service_origin) {
    answer(res, 403, {{"error", "Origin not allowed."}});
    return std::nullopt;
  }
  const auto user = host.accounts.user_of_token(bearer_token(req));
  // By the time an empty result is returned the response is already filled in, so callers just
  // return.
  if (!user) answer(res, 401, {{"error", "Sign in to continue."}});
  return user;
}

void add_service_routes(httplib::Server& server, Host& host) {
  server.Get("/api/mobile/config", route(host, Component::service,
                                         [&host](const auto&, auto& res) { answer(res, 200, config_document(host)); }));
  server.Get("/api/orvessa/sessions",
             route(host, Component::service, [&host](const auto& req, auto& res) { sessions(host, req, res); }));
}

}  // namespace service_host
