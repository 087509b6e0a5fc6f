// The host's HTTP surface: which component a path belongs to, the checks every request passes,
// and the pieces each route file adds.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

#include "host.h"

namespace service_host {

enum class Component {
  service,  // /api/...: the hosted service
  auth,     // /auth/v1/...: the authentication host
  control,  // /__...: test controls, any Host, X-Control-Token required
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Wraps a route: counts and logs the request, answers 421 to a Host of the other component,
// drops a reused POST when asked, and serves a canned answer when one is set.
httplib::Server::Handler route(Host& host, Component component, Handler handler);

// Every route of both components and the controls.
void install_routes(httplib::Server& server, Host& host);
void add_auth_routes(httplib::Server& server, Host& host);     // auth_routes.cpp
void add_service_routes(httplib::Server& server, Host& host);  // service_routes.cpp
void add_chat_route(httplib::Server& server, Host& host);      // chat_stream.cpp
void add_controls(httplib::Server& server, Host& host);        // controls.cpp

// service_routes.cpp: the signed-in user behind a service request (its bearer token, and its
// Origin when it sends one); otherwise it answers 401 or 403 itself and gives nothing.
std::optional<std::string> service_user(Host& host, const httplib::Request& req, httplib::Response& res);

// canned.cpp: a canned answer instead of (or, for padding, around) the route's own one.
void send_canned(Host& host, const Canned& canned, const httplib::Request& req, httplib::Response& res,
                 const Handler& own_answer);

void answer(httplib::Response& res, int status, const Json& body);
// The request body as JSON; a discarded value when it is not JSON.
Json body_json(const httplib::Request& req);
// The token of "Authorization: Bearer <token>"; empty when there is none.
std::string bearer_token(const httplib::Request& req);

}  // namespace service_host
