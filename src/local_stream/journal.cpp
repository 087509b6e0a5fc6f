#include "local_stream/journal.h"

#include "base/siphash.h"

namespace orv::local_stream {

std::string canonical_encoding(const WorkEvent& event) {
  std::string out = "{\"seq\":";
  out += std::to_string(event.seq);
  out += ",\"at\":";
  out += json::dump(json::Json(event.at));
  out += ",\"kind\":";
  out += json::dump(json::Json(event.kind));
  out += ",\"data\":";
  out += json::dump(event.data);  // objects keep their members sorted
  out += "}";
  return out;
}

std::uint64_t event_digest(std::string_view encoding) {
  SipHasher13 h(0, 0);
  h.write(encoding);
  h.write_byte(0xFF);
  return h.finish();
}

Offer EventJournal::offer_event(std::uint64_t seq, std::uint64_t digest) {
  if (seq <= last_) {
    if (digests_.empty()) return Offer::Changed;
    const auto it = digests_.find(seq);
    if (it != digests_.end() && it->second == digest) return Offer::Duplicate;
    return Offer::Changed;
  }
  if (seq != last_ + 1) return Offer::Gap;
  last_ = seq;
  digests_[seq] = digest;
  order_.push_back(seq);
  if (order_.size() > kWindow) {
    digests_.erase(order_.front());
    order_.pop_front();
  }
  return Offer::Accepted;
}

}  // namespace orv::local_stream
