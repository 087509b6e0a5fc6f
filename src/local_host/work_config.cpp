/*
 * Joins the resolved location of the Work host with one HTTP client for it. The location comes
 * first, so a bad configuration returns its failure before a client is created; the form without
 * arguments reads the environment and passes it on.
 */
#include "local_host/work_config.h"

namespace orv::local_host {

platform::HttpClientSettings work_host_client_settings() {
  platform::HttpClientSettings s;
  s.scheme = platform::HttpClientSettings::Scheme::Http;
  s.connect_timeout = std::chrono::seconds(3);
  s.idle_timeout = std::chrono::seconds(20);
  s.send_timeout = std::chrono::seconds(5);
  s.receive_buffer = 8 * 1024;
  return s;
}

std::expected<WorkConfig, HostFailure> resolve_work_config(const WorkEnv& env) {
  auto location = resolve_work_location(env);
  if (!location) return std::unexpected(location.error());
  // 12. The host client.
  return WorkConfig{std::move(*location), std::make_shared<const platform::HttpClient>(work_host_client_settings())};
}

std::expected<WorkConfig, HostFailure> resolve_work_config() { return resolve_work_config(read_work_env()); }

}  // namespace orv::local_host
