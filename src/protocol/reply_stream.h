// The reply stream: a line of JSON per event while the reply is being written, ended by a
// completed event whose result names this very message, carries its evidence and agrees with
// what was shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/response_rules.h"
#include "api/service_error.h"
#include "base/json.h"

namespace orv::protocol {

inline constexpr std::size_t kMaxStreamBody = 8388608;
inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::size_t kMaxLine = 40960;
inline constexpr std::size_t kMaxFragment = 32768;
inline constexpr std::size_t kMaxShown = 131072;
inline constexpr std::size_t kMaxReplyChars = 2097152;
inline constexpr std::size_t kMaxErrorText = 512;
inline constexpr auto kStreamDeadline = std::chrono::seconds(300);
inline constexpr std::string_view kStreamSchema = "nerith.orvessa-chat-stream.v1";
inline constexpr std::string_view kTurnDeltaEvent = "orvessa://turn-delta";

// Reads the body of a success answer, in pieces of any size. Each accepted fragment goes to
// `on_fragment` before the next line is read.
class ReplyStreamReader {
 public:
  using FragmentHandler = std::function<void(std::string_view fragment)>;

  ReplyStreamReader(std::string conversation, std::string request, FragmentHandler on_fragment);

  // False once the outcome is decided (a failure, or the body limit reached).
  bool feed(std::string_view bytes);
  // The body ended (or broke off, with `read_failed`): the outcome.
  std::expected<std::string, api::ServiceError> finish(bool read_failed = false);

  // The outcome once decided before the end, if it was.
  const std::optional<api::ServiceError>& failure() const { return failure_; }

 private:
  void line(std::string_view bytes);

  std::string conversation_;
  std::string request_;
  FragmentHandler on_fragment_;
  std::string partial_;
  std::size_t body_bytes_ = 0;
  bool body_limit_reached_ = false;
  std::string shown_;
  std::optional<json::Json> result_;
  std::optional<api::ServiceError> failure_;
};

// The stored result against the request it must answer: the verified reply text.
std::expected<std::string, api::ServiceError> verify_result(const json::Json& result, std::string_view conversation,
                                                            std::string_view request);

}  // namespace orv::protocol
