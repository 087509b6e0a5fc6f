// The Work configuration file, through a real file, as start-up resolves it.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_support.h"
#include "local_host/work_config.h"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, removed at exit.
const fs::path& folder() {
  static const fs::path path = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = (base / "orvessa-fuzz-config-XXXXXX").string();
    fuzz::require(::mkdtemp(name.data()) != nullptr, "a temporary folder");
    std::atexit([] { fs::remove_all(folder()); });
    return fs::path(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::local_host;
  // The reader takes 16 KiB and one byte more to see a file that is too large.
  if (size > 16385) return 0;
  const fs::path file = folder() / "local-work.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzz::require(out.good(), "the configuration file is written");
  }
  WorkEnv env;
  env.app_data_base = folder();
  env.desktop_config = file;
  const auto config = resolve_work_config(env);
  if (!config) return 0;
  fuzz::require(config->endpoint_text == config->endpoint.href(), "the endpoint text is its serialization");
  fuzz::require(config->endpoint_text.ends_with("/"), "the endpoint text ends in a slash");
  fuzz::require(config->endpoint.scheme() == "http", "the endpoint is plain HTTP");
  fuzz::require(check_local_path(config->state_dir.native()).has_value(), "the state folder is a local absolute path");
  const auto again = orv::Url::parse(config->endpoint_text);
  fuzz::require(again && again->href() == config->endpoint_text, "the endpoint text parses to itself");
  return 0;
}
