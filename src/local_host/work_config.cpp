#include "local_host/work_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/json.h"
#include "base/text.h"
#include "platform/app_data.h"
#include "platform/path_rules.h"

namespace orv::local_host {
namespace {

constexpr std::size_t kConfigLimit = 16384;
constexpr std::string_view kDefaultEndpoint = "http://127.0.0.1:19130";

struct ConfigFile {
  std::optional<std::string> endpoint;
  std::optional<std::string> state_dir;
};

// A value of the file: a string, or null / absent meaning "not given".
bool take_value(const json::Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

std::optional<ConfigFile> parse_config_file(std::string_view bytes) {
  const auto doc = json::parse(bytes, {.reject_duplicate_keys = true});
  if (!doc) return std::nullopt;
  ConfigFile file;
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->items()) {
      if (key == "endpoint") {
        if (!take_value(value, file.endpoint)) return std::nullopt;
      } else if (key == "state_dir") {
        if (!take_value(value, file.state_dir)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    return file;
  }
  if (doc->is_array() && doc->size() == 2) {
    if (!take_value((*doc)[0], file.endpoint) || !take_value((*doc)[1], file.state_dir)) return std::nullopt;
    return file;
  }
  return std::nullopt;
}

bool is_loopback_origin(const Url& url) {
  if (url.scheme() != "http") return false;
  const auto& host = url.host_record();
  if (!host) return false;
  if (host->kind == UrlHost::Kind::IPv4) {
    if ((host->ipv4 >> 24) != 127) return false;
  } else if (host->kind == UrlHost::Kind::IPv6) {
    constexpr std::array<std::uint16_t, 8> kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
    if (host->ipv6 != kLoopback) return false;
  } else {
    return false;
  }
  if (!url.username().empty() || !url.password().empty()) return false;
  if (url.has_opaque_path() || url.pathname() != "/") return false;
  if (url.query() || url.fragment()) return false;
  if (url.port() && *url.port() == 0) return false;
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

WorkEnv read_work_env() {
  WorkEnv env;
  env.app_data_base = platform::local_app_data_base();
  if (auto v = env_text("ORVESSA_DESKTOP_CONFIG")) env.desktop_config = std::filesystem::path(*v);
  // A value that is not valid Unicode is ignored as if unset.
  if (auto v = env_text("ORVESSA_WORK_URL"); v && text::is_valid_utf8(*v)) env.work_url = std::move(v);
  if (auto v = env_text("ORVESSA_WORK_STATE_DIR")) env.work_state_dir = std::filesystem::path(*v);
  return env;
}

platform::HttpClientSettings work_host_client_settings() {
  platform::HttpClientSettings s;
  s.scheme = platform::HttpClientSettings::Scheme::Http;
  s.connect_timeout = std::chrono::seconds(3);
  s.idle_timeout = std::chrono::seconds(20);
  s.send_timeout = std::chrono::seconds(5);
  s.receive_buffer = 8 * 1024;
  return s;
}

std::expected<void, HostFailure> check_local_path(std::string_view path, PathStyle style) {
  const auto kind =
      style == PathStyle::Windows ? platform::classify_windows_path(path) : platform::classify_posix_path(path);
  switch (kind) {
    case platform::PathClass::LocalAbsolute: return {};
    case platform::PathClass::NotAbsolute: return std::unexpected(HostFailure::NotAbsolute);
    case platform::PathClass::NetworkOrDevice: return std::unexpected(HostFailure::ShareOrDevice);
  }
  return std::unexpected(HostFailure::NotAbsolute);
}

int open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

std::expected<std::string, HostFailure> read_bounded(int fd, std::size_t limit) {
  std::string out;
  char buffer[8192];
  std::expected<std::string, HostFailure> result;
  while (true) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(HostFailure::ReadFailed);
      break;
    }
    if (n == 0) {
      result = std::move(out);
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      result = std::unexpected(HostFailure::TooLarge);
      break;
    }
  }
  ::close(fd);
  return result;
}

std::expected<WorkConfig, HostFailure> resolve_work_config(const WorkEnv& env) {
  if (!env.app_data_base) return std::unexpected(HostFailure::NoAppData);
  const std::filesystem::path app_data = *env.app_data_base / "Nerith" / "Orvessa";

  const std::filesystem::path config_path = env.desktop_config ? *env.desktop_config : app_data / "local-work.json";
  if (auto ok = check_local_path(config_path.native()); !ok) return std::unexpected(ok.error());

  ConfigFile file;
  const int fd = open_for_reading(config_path);
  if (fd < 0) {
    if (!(errno == ENOENT && !env.desktop_config)) return std::unexpected(HostFailure::ConfigUnreadable);
  } else {
    auto bytes = read_bounded(fd, kConfigLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = parse_config_file(*bytes);
    if (!parsed) return std::unexpected(HostFailure::ConfigInvalid);
    file = std::move(*parsed);
  }

  const std::string endpoint_text = env.work_url    ? *env.work_url
                                    : file.endpoint ? *file.endpoint
                                                    : std::string(kDefaultEndpoint);
  const std::filesystem::path state_dir = env.work_state_dir ? *env.work_state_dir
                                          : file.state_dir   ? std::filesystem::path(*file.state_dir)
                                                             : app_data / "work";
  if (auto ok = check_local_path(state_dir.native()); !ok) return std::unexpected(ok.error());

  auto endpoint = Url::parse(endpoint_text);
  if (!endpoint) return std::unexpected(HostFailure::EndpointUnparsable);
  if (!is_loopback_origin(*endpoint)) return std::unexpected(HostFailure::EndpointNotLoopback);

  WorkConfig config{*endpoint, endpoint->href(), state_dir,
                    std::make_shared<const platform::HttpClient>(work_host_client_settings())};
  return config;
}

std::expected<WorkConfig, HostFailure> resolve_work_config() { return resolve_work_config(read_work_env()); }

}  // namespace orv::local_host
