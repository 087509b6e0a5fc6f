// The URL parser: any text, alone or against a base (after the first NUL byte), and a parsed URL's
// serialization parses again to the same serialization.
#include "base/url.h"
#include "fuzz_support.h"

namespace {

// No URL text of ours is longer than the configuration file it may come from.
constexpr std::size_t kMaxInput = 16384;

void use(const orv::Url& url) {
  // Every accessor runs on every parsed URL.
  std::string all = url.href() + url.origin() + url.protocol() + url.username() + url.password() + url.host() +
                    url.hostname() + url.port_text() + url.pathname() + url.search() + url.hash();
  fuzz::require(!all.empty(), "a URL serializes to something");
  (void)url.is_special();
  (void)orv::default_port(url.scheme());
}

void check_round_trip(const orv::Url& url) {
  use(url);
  const std::string href = url.href();
  const auto again = orv::Url::parse(href);
  fuzz::require(again.has_value(), "a serialized URL parses");
  fuzz::require(again->href() == href, "a serialized URL parses to itself");
  fuzz::require(again->origin() == url.origin(), "a serialized URL keeps its origin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view in = fuzz::text(data, size);
  const std::size_t nul = in.find('\0');
  const std::string_view input = in.substr(0, nul);
  if (const auto url = orv::Url::parse(input)) check_round_trip(*url);
  if (nul == std::string_view::npos) return 0;
  const auto base = orv::Url::parse(in.substr(nul + 1));
  if (!base) return 0;
  check_round_trip(*base);
  if (const auto url = orv::Url::parse(input, &*base)) check_round_trip(*url);
  return 0;
}
