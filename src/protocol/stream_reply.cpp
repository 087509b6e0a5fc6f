// The one exchange in which a message reaches the hosted assistant.
#include "protocol/stream_reply.h"
#include "base/text.h"
#include "protocol/failure.h"
#include "protocol/message_rules.h"

namespace orv::protocol {

using api::ServiceError;
using json::Json;

namespace {

constexpr std::string_view kTraceHeader = "X-Nerith-Trace-Id";

std::string lower_type(const platform::HttpHead& head) {
  return text::ascii_lower(head.headers.get("Content-Type").value_or(""));
}

}  // namespace

std::expected<std::string, ServiceError> stream_reply(const api::ServiceClient& client, std::string_view message,
                                                      const std::string& conversation, const std::string& request,
                                                      const std::string& access_token, const FragmentSink& events) {
  // 1. The message and both references, again.
  if (auto checked = check_message_text(message); !checked) return std::unexpected(checked.error());
  if (auto checked = parse_reference(conversation); !checked) return std::unexpected(checked.error());
  if (auto checked = parse_reference(request); !checked) return std::unexpected(checked.error());
  // 2. The body.
  std::string body;
  try {
    body =
        json::dump_strict(Json{{"request_id", request}, {"session_id", conversation}, {"text", std::string(message)}});
  } catch (...) {
    return std::unexpected(ServiceError::text(api::ApiFailure::RequestNotPrepared));
  }
  if (body.size() > api::kMaxRequestBody) return std::unexpected(ServiceError::text(api::ApiFailure::RequestTooLarge));
  // 3. The endpoint.
  auto url = api::check_endpoint(client.origins(), client.origins().service + "/api/orvessa/chat");
  if (!url) return std::unexpected(url.error());
  // 4. The request, with the whole exchange bounded by its own deadline.
  platform::HttpRequest http;
  http.method = "POST";
  http.url = url->href();
  http.deadline = kStreamDeadline;
  http.headers = {{"Accept", "application/x-ndjson"},
                  {"Content-Type", "application/json"},
                  {"Origin", client.origins().service},
                  {"Authorization", "Bearer " + access_token}};
  for (const auto& h : http.headers)
    if (!api::is_header_safe(h.value)) return std::unexpected(ServiceError::text(api::ApiFailure::RequestNotPrepared));
  http.body = std::move(body);

  // The whole exchange, waiting for the page included, ends by its deadline.
  const Deadline until = std::chrono::steady_clock::now() + kStreamDeadline;
  ReplyStreamReader reader(conversation, request, [&](std::string_view fragment) {
    if (events) events(kTurnDeltaEvent, Json(std::string(fragment)), until);
  });
  std::optional<ServiceError> refused;  // decided by the head
  bool collecting_error = false;
  std::string error_body;
  bool error_body_over = false;
  platform::HttpHead head_seen;

  const auto on_head = [&](const platform::HttpHead& head) {
    head_seen = head;
    const int status = head.status;
    if (status >= 300 && status <= 399) {
      refused = ServiceError::status(std::string(api::failure_text(api::ApiFailure::Redirect)), status);
      return false;
    }
    if (status >= 400) {
      // The error body is read only when it is JSON, and only so far.
      collecting_error = lower_type(head).starts_with("application/json");
      return collecting_error;
    }
    if (!lower_type(head).starts_with("application/x-ndjson")) {
      refused = error(ProtocolFailure::NotAReplyStream);
      return false;
    }
    return true;
  };
  const auto on_chunk = [&](std::string_view chunk) {
    if (collecting_error) {
      const std::size_t room = api::kMaxErrorBody + 1 - std::min(api::kMaxErrorBody + 1, error_body.size());
      error_body.append(chunk.substr(0, room));
      if (error_body.size() > api::kMaxErrorBody) {
        error_body_over = true;
        return false;
      }
      return true;
    }
    return reader.feed(chunk);
  };

  const auto outcome = client.http().stream(http, nullptr, on_head, on_chunk);
  if (refused) return std::unexpected(*refused);

  const int status = head_seen.status;
  if (status >= 400) {
    // A refusal: the body may have broken off or run long; then there is no error body.
    std::optional<std::string> body_text;
    if (collecting_error && outcome && !error_body_over && text::is_valid_utf8(error_body)) body_text = error_body;
    const auto trace = head_seen.headers.get(kTraceHeader);
    return std::unexpected(
        api::status_error(status, false, body_text, trace ? std::optional<std::string>(*trace) : std::nullopt));
  }
  if (!outcome) {
    const auto& failure = outcome.error();
    // We ended the transfer ourselves: the reader has its outcome, or reached the body limit.
    if (failure.failure == platform::HttpFailure::Stopped) return reader.finish();
    if (!failure.head) {
      return std::unexpected(platform::is_no_answer(failure.failure) ? ServiceError::unreachable()
                                                                     : ServiceError::timed_out());
    }
    return reader.finish(/*read_failed=*/true);
  }
  return reader.finish();
}

}  // namespace orv::protocol
