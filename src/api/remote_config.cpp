/*
 * Fetches the configuration, checks it against the client's own origins and installs the key last,
 * so a failure at either earlier step leaves the old key untouched.
 */
#include "api/remote_config.h"

namespace orv::api {

std::expected<void, ServiceError> apply_remote_config(ServiceClient& client) {
  auto doc = service_request(client, client.origins().service + "/api/mobile/config", "GET", std::nullopt, std::nullopt,
                             false);
  if (!doc) return std::unexpected(doc.error());
  auto key = check_config_document(*doc, client.origins());
  if (!key) return std::unexpected(key.error());
  // 5. Install it.
  client.set_public_key(std::move(*key));
  return {};
}

}  // namespace orv::api
