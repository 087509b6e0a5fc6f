// Which URLs the direct side may contact: exact origins, paths and queries, nothing else.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/service_error.h"
#include "base/url.h"

namespace orv::api {

// The two remote origins, fixed when the program is built: each an "https://" origin with a host
// name, no port, no path and no trailing slash.
struct ServiceOrigins {
  std::string service;  // e.g. "https://api.nerith.example"
  std::string auth;     // e.g. "https://auth.nerith.example"
};

// True for text of the origin form above.
bool is_service_origin_form(std::string_view text);

// The parsed URL when it is on the allow-list, else "Untrusted endpoint.".
std::expected<Url, ServiceError> check_endpoint(const ServiceOrigins& origins, std::string_view url);

}  // namespace orv::api
