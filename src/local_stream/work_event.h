// One task event as the host sends it, checked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orv::local_stream {

struct WorkEvent {
  std::uint64_t seq = 0;
  std::string at;
  std::string kind;
  json::Json data;  // an object
};

inline constexpr std::uint64_t kMaxSeq = 9007199254740991ULL;  // 2^53 - 1

enum class EventProblem {
  Invalid,      // not an event at all: bad JSON, wrong member types, data not an object
  Unsupported,  // seq out of range, empty at, unknown kind
  InvalidTask,  // data lacks what its kind requires
};

std::string_view problem_text(EventProblem problem);

// Parses the object form or the four-element array form and checks it.
std::expected<WorkEvent, EventProblem> parse_work_event(std::string_view text);

}  // namespace orv::local_stream
