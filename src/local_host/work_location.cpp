/*
 * Works out which endpoint and state directory the Work lane uses, from the environment, an
 * optional JSON file and built-in defaults, in that order of precedence. read_work_env gathers the
 * inputs, and resolve_work_location turns them into a result or the first failure. Each path is
 * checked as local and absolute before it is used, and the endpoint is accepted only as a bare
 * numeric loopback origin. read_bounded also serves the reading of the host token.
 */
#include "local_host/work_location.h"

#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "base/json.h"
#include "base/text.h"
#include "platform/app_data.h"
#include "platform/environment.h"
#include "platform/files.h"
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
  // Null leaves `out` empty, so the default applies later just as if the key were absent.
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Accepts an object or a two-element array in the order endpoint, state directory. An empty object
// is valid and leaves both to the defaults, while an unknown key makes the whole file invalid, so
// a misspelt setting does not pass unnoticed.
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
  // An absent port is fine and means the default of the scheme, but an explicit port 0 cannot be
  // connected to.
  if (url.port() && *url.port() == 0) return false;
  return true;
}

// The path as the path rules read it: they look at ASCII characters only, so anything else
// becomes one non-ASCII byte, whatever the system's own characters are.
std::string rule_text(const std::filesystem::path& path) {
  std::string out;
  for (const auto c : path.native()) {
    // Goes through the unsigned type of the same width, so a byte such as 0xC3 reads as 195 even
    // where char is signed, and then becomes 0x80.
    const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<std::remove_cv_t<decltype(c)>>>(c));
    out.push_back(code < 0x80 ? static_cast<char>(code) : '\x80');
  }
  return out;
}

}  // namespace

WorkEnv read_work_env() {
  WorkEnv env;
  env.app_data_base = platform::local_app_data_base();
  env.desktop_config = platform::environment_path("ORVESSA_DESKTOP_CONFIG");
  // A value that is not valid Unicode is ignored as if unset.
  env.work_url = platform::environment_text("ORVESSA_WORK_URL");
  env.work_state_dir = platform::environment_path("ORVESSA_WORK_STATE_DIR");
  return env;
}

std::expected<void, HostFailure> check_local_path(std::string_view path, PathStyle style) {
  switch (platform::classify_path(path, style)) {
    case platform::PathClass::LocalAbsolute: return {};
    case platform::PathClass::NotAbsolute: return std::unexpected(HostFailure::NotAbsolute);
    case platform::PathClass::NetworkOrDevice: return std::unexpected(HostFailure::ShareOrDevice);
  }
  return std::unexpected(HostFailure::NotAbsolute);
}

// Takes over the descriptor: each way out of the loop leads to the close below, so the caller must
// not close it again.
std::expected<std::string, HostFailure> read_bounded(int fd, std::size_t limit) {
  std::string out;
  char buffer[8192];
  std::expected<std::string, HostFailure> result;
  while (true) {
    // Asks for up to one byte beyond the limit, which tells a full file from one that is too long.
    // With a limit of 16384, two full reads leave `want` at 1; end of file then means success, and
    // one more byte means TooLarge. `want` is never 0, so a read of 0 bytes does mean the end.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const long n = platform::read_some(fd, buffer, want);
    if (n < 0) {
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
  platform::close_file(fd);
  return result;
}

std::expected<WorkLocation, HostFailure> resolve_work_location(const WorkEnv& env) {
  // The base directory is required even when the environment names both the file and the state
  // directory.
  if (!env.app_data_base) return std::unexpected(HostFailure::NoAppData);
  const std::filesystem::path app_data = *env.app_data_base / "Nerith" / "Orvessa";

  const std::filesystem::path config_path = env.desktop_config ? *env.desktop_config : app_data / "local-work.json";
  if (auto ok = check_local_path(rule_text(config_path)); !ok) return std::unexpected(ok.error());

  ConfigFile file;
  const int fd = platform::open_for_reading(config_path);
  if (fd < 0) {
    // Only a missing file at the default location is tolerated, and the defaults then apply. A
    // file named through the environment must exist. errno has to be read here, before another
    // call can change it.
    if (!(errno == ENOENT && !env.desktop_config)) return std::unexpected(HostFailure::ConfigUnreadable);
  } else {
    auto bytes = read_bounded(fd, kConfigLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = parse_config_file(*bytes);
    if (!parsed) return std::unexpected(HostFailure::ConfigInvalid);
    file = std::move(*parsed);
  }

  // The first source that has a value wins outright; a bad value from the environment fails below
  // instead of falling back to the file.
  const std::string endpoint_text = env.work_url    ? *env.work_url
                                    : file.endpoint ? *file.endpoint
                                                    : std::string(kDefaultEndpoint);
  const std::filesystem::path state_dir = env.work_state_dir ? *env.work_state_dir
                                          : file.state_dir   ? std::filesystem::path(*file.state_dir)
                                                             : app_data / "work";
  // Checked after the choice, so the same rule covers a directory from the environment, the file
  // or the default.
  if (auto ok = check_local_path(rule_text(state_dir)); !ok) return std::unexpected(ok.error());

  auto endpoint = Url::parse(endpoint_text);
  if (!endpoint) return std::unexpected(HostFailure::EndpointUnparsable);
  if (!is_loopback_origin(*endpoint)) return std::unexpected(HostFailure::EndpointNotLoopback);

  return WorkLocation{*endpoint, endpoint->href(), state_dir};
}

}  // namespace orv::local_host
