// The mobile configuration document: fetched at every bootstrap, checked against the program's
// own origins, and the source of the public authentication key.
#pragma once

#include <expected>

#include "api/config_document.h"
#include "api/service_client.h"

namespace orv::api {

// Fetches and checks the document and installs its key; a failure leaves the old key in place.
std::expected<void, ServiceError> apply_remote_config(ServiceClient& client);

}  // namespace orv::api
