// Which Work host the lane talks to, and where its credentials live. Decided once at start-up.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "local_host/failure.h"
#include "platform/http.h"

namespace orv::local_host {

struct WorkConfig {
  Url endpoint;               // bare numeric loopback origin
  std::string endpoint_text;  // its normalised text, always ending in "/"
  std::filesystem::path state_dir;
  std::shared_ptr<const platform::HttpClient> client;  // shared by every body and stream thread
};

// The environment that resolution reads; `read_work_env` fills it from the process.
struct WorkEnv {
  std::optional<std::filesystem::path> app_data_base;   // LOCALAPPDATA or the platform's stand-in
  std::optional<std::filesystem::path> desktop_config;  // ORVESSA_DESKTOP_CONFIG
  std::optional<std::string> work_url;                  // ORVESSA_WORK_URL, only when valid UTF-8
  std::optional<std::filesystem::path> work_state_dir;  // ORVESSA_WORK_STATE_DIR
};
WorkEnv read_work_env();

std::expected<WorkConfig, HostFailure> resolve_work_config(const WorkEnv& env);
std::expected<WorkConfig, HostFailure> resolve_work_config();

enum class PathStyle { Windows, Posix };
constexpr PathStyle kNativePathStyle =
#ifdef _WIN32
    PathStyle::Windows;
#else
    PathStyle::Posix;
#endif

// Pure syntax test: absolute and on a local disk. Nothing on disk is touched.
std::expected<void, HostFailure> check_local_path(std::string_view path, PathStyle style = kNativePathStyle);

// Opens a file for reading; a directory or other non-file counts as an open failure (-1), as it
// does on Windows.
int open_for_reading(const std::filesystem::path& path);

// Reads an open file to its end, accepting at most `limit` bytes; closes `fd` on every outcome.
std::expected<std::string, HostFailure> read_bounded(int fd, std::size_t limit);

// The Work host's HTTP client settings: connect 3 s, read 20 s, write 5 s, no overall limit.
platform::HttpClientSettings work_host_client_settings();

}  // namespace orv::local_host
