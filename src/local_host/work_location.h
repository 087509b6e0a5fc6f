// Where the Work host is and where its credentials live: the configuration file, the environment
// and the path and endpoint rules. Decided once at start-up; nothing is created or written.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "local_host/failure.h"
#include "platform/path_rules.h"

namespace orv::local_host {

struct WorkLocation {
  Url endpoint;               // bare numeric loopback origin
  std::string endpoint_text;  // its normalised text, always ending in "/"
  std::filesystem::path state_dir;
};

// The environment that resolution reads; `read_work_env` fills it from the process.
struct WorkEnv {
  std::optional<std::filesystem::path> app_data_base;   // LOCALAPPDATA or the platform's stand-in
  std::optional<std::filesystem::path> desktop_config;  // ORVESSA_DESKTOP_CONFIG
  std::optional<std::string> work_url;                  // ORVESSA_WORK_URL, only when valid Unicode
  std::optional<std::filesystem::path> work_state_dir;  // ORVESSA_WORK_STATE_DIR
};
WorkEnv read_work_env();

// Every step of resolution but building the host client.
std::expected<WorkLocation, HostFailure> resolve_work_location(const WorkEnv& env);

using platform::kNativePathStyle;
using platform::PathStyle;

// Pure syntax test: absolute and on a local disk. Nothing on disk is touched.
std::expected<void, HostFailure> check_local_path(std::string_view path, PathStyle style = kNativePathStyle);

// Reads an open file to its end, accepting at most `limit` bytes; closes `fd` on every outcome.
std::expected<std::string, HostFailure> read_bounded(int fd, std::size_t limit);

}  // namespace orv::local_host
