#include "protocol/reply_stream.h"

#include "base/text.h"
#include "protocol/failure.h"

namespace orv::protocol {

using api::ServiceError;
using json::Json;

ReplyStreamReader::ReplyStreamReader(std::string conversation, std::string request, FragmentHandler on_fragment)
    : conversation_(std::move(conversation)), request_(std::move(request)), on_fragment_(std::move(on_fragment)) {}

bool ReplyStreamReader::feed(std::string_view bytes) {
  if (failure_ || body_limit_reached_) return false;
  // At most 8 MiB of body are read; past it the stream counts as ended there.
  if (body_bytes_ + bytes.size() >= kMaxStreamBody) {
    bytes = bytes.substr(0, kMaxStreamBody - body_bytes_);
    body_limit_reached_ = true;
  }
  body_bytes_ += bytes.size();
  while (!bytes.empty() && !failure_) {
    const auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(bytes);
      break;
    }
    if (partial_.empty()) {
      line(bytes.substr(0, lf + 1));
    } else {
      partial_.append(bytes.substr(0, lf + 1));
      const std::string whole = std::move(partial_);
      partial_.clear();
      line(whole);
    }
    bytes.remove_prefix(lf + 1);
  }
  return !failure_ && !body_limit_reached_;
}

void ReplyStreamReader::line(std::string_view bytes) {
  // 1. Bytes that are not UTF-8 count as a broken read.
  if (!text::is_valid_utf8(bytes)) {
    failure_ = ServiceError::timed_out();
    return;
  }
  // 3. Without its line feed and a carriage return directly before it, then one more carriage
  // return if one is left.
  if (!bytes.empty() && bytes.back() == '\n') {
    bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  }
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  // 4. Empty lines are skipped.
  if (bytes.empty()) return;
  // 5. Bounded.
  if (bytes.size() > kMaxLine) {
    failure_ = error(ProtocolFailure::OversizedLine);
    return;
  }
  // 6. Nothing but empty lines after the result.
  if (result_) {
    failure_ = error(ProtocolFailure::ContinuedAfterEnd);
    return;
  }
  // 7.-9. A JSON object of our schema with a known type.
  const auto value = json::parse(bytes);
  if (!value) {
    failure_ = error(ProtocolFailure::InvalidLine);
    return;
  }
  if (!value->is_object() || json::string_member(*value, "schema_version") != kStreamSchema) {
    failure_ = error(ProtocolFailure::UnsupportedFormat);
    return;
  }
  const auto type = json::string_member(*value, "type");
  if (type == "delta") {
    // 10. The next fragment, shown at once.
    const auto fragment = json::string_member(*value, "text");
    if (!fragment || fragment->empty() || fragment->size() > kMaxFragment) {
      failure_ = error(ProtocolFailure::InvalidFragment);
      return;
    }
    if (shown_.size() + fragment->size() > kMaxShown) {
      failure_ = error(ProtocolFailure::ReplyTooLarge);
      return;
    }
    shown_.append(*fragment);
    if (on_fragment_) {
      try {
        on_fragment_(*fragment);
      } catch (...) {
        // A fragment that could not be shown does not change the exchange.
      }
    }
    return;
  }
  if (type == "error") {
    // 11. The service's own explanation when it is short enough, else ours.
    const auto explanation = json::string_member(*value, "error");
    failure_ = explanation && !explanation->empty() && explanation->size() <= kMaxErrorText
                   ? ServiceError::text(*explanation)
                   : error(ProtocolFailure::NotCompleted);
    return;
  }
  if (type == "completed") {
    // 12. The verified response, which must agree with what was shown.
    const Json* result = json::member(*value, "result");
    if (result == nullptr || !result->is_object()) {
      failure_ = error(ProtocolFailure::NoVerifiedResponse);
      return;
    }
    if (!shown_.empty()) {
      const auto verified = json::string_member(*result, "text");
      if (text::trim_white_space(shown_) != verified.value_or("")) {
        failure_ = error(ProtocolFailure::ShownMismatch);
        return;
      }
    }
    result_ = *result;
    return;
  }
  failure_ = error(ProtocolFailure::UnknownEvent);
}

std::expected<std::string, ServiceError> ReplyStreamReader::finish(bool read_failed) {
  if (failure_) return std::unexpected(*failure_);
  if (read_failed) return std::unexpected(ServiceError::timed_out());
  // The last line may have had no line feed.
  if (!partial_.empty()) {
    const std::string last = std::move(partial_);
    partial_.clear();
    line(last);
    if (failure_) return std::unexpected(*failure_);
  }
  if (result_) return verify_result(*result_, conversation_, request_);
  if (!shown_.empty()) {
    return std::unexpected(ServiceError::text(
        "The connection ended while the reply was still being written; " + std::to_string(text::count_scalars(shown_)) +
        " characters had arrived. The reply may still be running \u2014 refresh this conversation to check for it."));
  }
  return std::unexpected(error(ProtocolFailure::EndedEarly));
}

std::expected<std::string, ServiceError> verify_result(const Json& result, std::string_view conversation,
                                                       std::string_view request) {
  // 1. This very message's result.
  if (json::string_member(result, "outcome") != "completed" ||
      json::string_member(result, "session_id") != conversation || json::string_member(result, "request_id") != request)
    return std::unexpected(error(ProtocolFailure::NotThisMessage));
  // 2.-3. Its evidence, present and well formed.
  auto model = api::string_field(result, "model_id", 512);
  if (!model) return std::unexpected(model.error());
  auto digest = api::string_field(result, "response_digest", 64);
  if (!digest) return std::unexpected(digest.error());
  if (model->empty() || digest->size() != 64 || !text::is_lower_hex(*digest))
    return std::unexpected(error(ProtocolFailure::NoEvidence));
  // 4. The reply.
  return api::string_field(result, "text", kMaxReplyChars);
}

}  // namespace orv::protocol
