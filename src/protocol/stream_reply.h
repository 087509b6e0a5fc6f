// The one exchange in which a message reaches the hosted assistant.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "api/service_client.h"
#include "protocol/reply_stream.h"

namespace orv::protocol {

// Posts the message and reads its reply; each accepted fragment is emitted as
// "orvessa://turn-delta" before the next line is read. `until` is when the exchange's deadline
// passes: a sink must not wait for room past it (the event is then dropped, which is ignored).
using Deadline = std::chrono::steady_clock::time_point;
using FragmentSink = std::function<void(std::string_view event, const json::Json& payload, Deadline until)>;
std::expected<std::string, api::ServiceError> stream_reply(const api::ServiceClient& client, std::string_view message,
                                                           const std::string& conversation, const std::string& request,
                                                           const std::string& access_token, const FragmentSink& events);

}  // namespace orv::protocol
