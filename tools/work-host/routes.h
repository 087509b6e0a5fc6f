// The host's HTTP surface: the bearer check, the Work routes, the event stream and the test controls.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "host.h"

namespace work_host {

// Every route, each behind the bearer check and any route override a test has set.
void install_routes(httplib::Server& server, Host& host);

// The parts of install_routes, one file each.
void add_work_routes(httplib::Server& server, Host& host);    // routes.cpp
void add_stream_route(httplib::Server& server, Host& host);   // stream_route.cpp
void add_test_controls(httplib::Server& server, Host& host);  // test_controls.cpp

// Path pattern that captures a task or approval id.
inline constexpr const char* kIdPattern = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

void answer(httplib::Response& res, int status, const Json& body);
// The request body as JSON; a discarded value when it is not JSON.
Json body_json(const httplib::Request& req);

}  // namespace work_host
