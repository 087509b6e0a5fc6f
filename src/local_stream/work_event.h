// One task event as the host sends it, checked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "local_stream/failure.h"

namespace orv::local_stream {

struct WorkEvent {
  std::uint64_t seq = 0;
  std::string at;
  std::string kind;
  json::Json data;  // an object
};

inline constexpr std::uint64_t kMaxSeq = 9007199254740991ULL;  // 2^53 - 1

// Parses the object form or the four-element array form and checks it: InvalidEvent,
// UnsupportedEvent or InvalidTaskEvent when it fails.
std::expected<WorkEvent, StreamFailure> parse_work_event(std::string_view text);

}  // namespace orv::local_stream
