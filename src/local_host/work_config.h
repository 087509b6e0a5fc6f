// Which Work host the lane talks to, where its credentials live, and the client for it. Decided
// once at start-up.
#pragma once

#include <expected>
#include <memory>

#include "local_host/work_location.h"
#include "platform/files.h"
#include "platform/http.h"

namespace orv::local_host {

struct WorkConfig : WorkLocation {
  std::shared_ptr<const platform::HttpClient> client;  // shared by every body and stream thread
};

std::expected<WorkConfig, HostFailure> resolve_work_config(const WorkEnv& env);
std::expected<WorkConfig, HostFailure> resolve_work_config();

// Opens a file for reading; a directory or other non-file counts as an open failure (-1), as it
// does on Windows.
using platform::open_for_reading;

// The Work host's HTTP client settings: connect 3 s, read 20 s, write 5 s, no overall limit.
platform::HttpClientSettings work_host_client_settings();

}  // namespace orv::local_host
