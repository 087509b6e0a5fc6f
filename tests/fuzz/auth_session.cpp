// Token responses: the token members and the expiry, on any JSON body the service client would
// accept, at a few moments of the clock.
#include "session/auth_session.h"
#include "api/service_client.h"
#include "base/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::session;
  namespace text = orv::text;
  if (size > orv::api::kMaxSuccessBody) return 0;
  const auto doc = orv::json::parse(fuzz::text(data, size));
  if (!doc) return 0;

  for (const std::string_view key : {"access_token", "refresh_token"}) {
    const auto token = token_field(*doc, key);
    if (!token) continue;
    fuzz::require(!token->empty() && !text::contains_white_space(*token) && orv::api::is_header_safe(*token),
                  "a token has no white space or control character");
    fuzz::require(text::count_scalars(*token) <= kMaxTokenChars, "a token is bounded");
  }
  // The clock: its start, the present and the end of this century.
  for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1765800000}, std::int64_t{4102444800}}) {
    const auto expiry = session_expiry(*doc, now);
    if (expiry) fuzz::require(now < *expiry && *expiry <= now + kMaxLifetime, "the expiry is within seven days");
  }
  if (const auto id = orv::json::string_member(*doc, "id")) (void)is_user_id(*id);
  return 0;
}
