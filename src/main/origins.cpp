/*
 * Turns the three build-time address macros into strings, so that callers need not include the
 * build settings.
 */
#include "main/origins.h"

#include "main/build_settings.h"

namespace orv::app {

std::string fallback_web_origin() { return ORVESSA_WEB_ORIGIN; }
std::string service_origin() { return ORVESSA_SERVICE_ORIGIN; }
std::string auth_base_url() { return ORVESSA_AUTH_BASE_URL; }

}  // namespace orv::app
