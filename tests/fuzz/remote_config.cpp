// The fetched configuration: the key check on any text, and the document's rules on any JSON
// body the service client would accept.
#include "api/remote_config.h"
#include "fuzz_support.h"

namespace {

// The build's default origins.
const orv::api::ServiceOrigins kOrigins{"https://api.nerith.example", "https://auth.nerith.example"};
// The key is at most 8192 characters of the document; the document at most the success body.
constexpr std::size_t kMaxKeyBytes = 4 * 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::api;
  const std::string_view in = fuzz::text(data, size);
  if (size > kMaxSuccessBody) return 0;

  if (size <= kMaxKeyBytes) {
    const bool anon = is_public_key(in);
    const auto checked = check_public_key(in);
    if (checked) {
      fuzz::require(in.size() >= 20 && is_header_safe(in) && !in.starts_with(kSecretKeyPrefix),
                    "an accepted key is long enough, header-safe and not secret");
      fuzz::require(anon || in.starts_with(kPublishableKeyPrefix), "an accepted key is public");
    }
  }

  const auto doc = orv::json::parse(in);
  if (!doc) return 0;
  const auto key = check_config_document(*doc, kOrigins);
  if (!key) return 0;
  fuzz::require(orv::json::string_member(*doc, "supabase_publishable_key") == *key, "the key is the document's");
  fuzz::require(check_public_key(*key).has_value(), "the document's key passes the key check");
  return 0;
}
