// Decides for each well-formed task event whether it is the next one, a repetition, or proof
// that the host's history has a hole or has changed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "local_stream/work_event.h"

namespace orv::local_stream {

enum class Offer { Accepted, Duplicate, Gap, Changed };

// The event written again as compact JSON: seq, at, kind, data in that order, every object in
// data with its members sorted by key. Text that is not UTF-8 is a failure (an exception).
std::string canonical_encoding(const WorkEvent& event);

// The same encoding, with where the time stamp's, the kind's and the data's JSON texts stand in it,
// for a writer that reuses them.
struct EventEncoding {
  struct Part {
    std::size_t at = 0, size = 0;
  };
  std::string text;
  Part at, kind, data;
  std::string_view part(Part p) const { return std::string_view(text).substr(p.at, p.size); }
};
EventEncoding encode_event(const WorkEvent& event);

// SipHash-1-3 with zero keys over the encoding followed by one 0xFF byte.
std::uint64_t event_digest(std::string_view encoding);

class EventJournal {
 public:
  static constexpr std::size_t kWindow = 512;

  Offer offer_event(std::uint64_t seq, std::uint64_t digest);
  Offer offer_event(const WorkEvent& event) { return offer_event(event.seq, event_digest(canonical_encoding(event))); }
  std::uint64_t last_seq() const { return last_; }

 private:
  std::uint64_t last_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> digests_;
  std::deque<std::uint64_t> order_;
};

}  // namespace orv::local_stream
