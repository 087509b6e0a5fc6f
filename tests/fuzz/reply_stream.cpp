// The reply stream reader, differential: the body fed in pieces of fuzzer-chosen sizes gives
// exactly the fragments, the early failure and the outcome it gives fed whole. A body that is one
// JSON object is also checked as a stored result.
#include "protocol/reply_stream.h"
#include "fuzz_support.h"

namespace {

using orv::api::ServiceError;
using orv::protocol::ReplyStreamReader;

// The references of the reply stream's tests.
const std::string kConversation = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69";
const std::string kRequest = "0b7e1f32-5c4d-4e6f-8a9b-7c6d5e4f3a21";

struct Outcome {
  std::vector<std::string> fragments;
  std::optional<ServiceError> early;
  std::expected<std::string, ServiceError> result;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Options: bit 0, the read broke off at the end; bit 1, showing every other fragment throws.
Outcome read(const std::string& body, const std::vector<std::size_t>& sizes, std::uint8_t options) {
  Outcome out;
  ReplyStreamReader reader(kConversation, kRequest, [&](std::string_view fragment) {
    out.fragments.emplace_back(fragment);
    if ((options & 2) != 0 && out.fragments.size() % 2 == 0) throw std::runtime_error("not shown");
  });
  std::size_t at = 0;
  bool going = true;
  for (std::size_t i = 0; going && at < body.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], body.size() - at);
    going = reader.feed(std::string_view(body).substr(at, n));
    at += n;
  }
  out.early = reader.failure();
  out.result = reader.finish((options & 1) != 0);
  return out;
}

void check_result(const orv::json::Json& value) {
  const auto reply = orv::protocol::verify_result(value, kConversation, kRequest);
  if (reply) fuzz::require(orv::json::string_member(value, "text") == *reply, "the reply is the result's text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::protocol;
  const fuzz::Pieces in = fuzz::split_pieces(fuzz::text(data, size));

  const Outcome whole = read(in.body, {in.body.size() + 1}, in.options);
  const Outcome pieces = read(in.body, in.sizes, in.options);
  fuzz::require(pieces == whole, "pieces read as the whole body");

  std::size_t shown = 0;
  for (const auto& f : whole.fragments) {
    fuzz::require(!f.empty() && f.size() <= kMaxFragment, "a fragment is bounded");
    shown += f.size();
  }
  fuzz::require(shown <= kMaxShown, "what is shown is bounded");
  if (whole.early)
    fuzz::require(!whole.result && whole.result.error() == *whole.early, "an early failure is the outcome");
  if (whole.result) fuzz::require(whole.result->size() <= 4 * kMaxReplyChars, "the reply is bounded");

  if (in.body.size() <= kMaxLine) {
    if (const auto value = orv::json::parse(in.body); value && value->is_object()) {
      check_result(*value);
      if (const auto* result = orv::json::member(*value, "result")) check_result(*result);
    }
  }
  return 0;
}
