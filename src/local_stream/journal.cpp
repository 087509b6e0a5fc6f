/*
 * Writes an event in one fixed form, hashes that text, and uses sequence number and hash to tell
 * the next event from a repetition or a changed history.
 */
#include "local_stream/journal.h"

#include "base/siphash.h"

namespace orv::local_stream {

EventEncoding encode_event(const WorkEvent& event) {
  EventEncoding e;
  std::string& out = e.text;
  // Written once, in place: each part is appended where it stands and its place noted.
  const auto append = [&out](EventEncoding::Part& part, const auto& write) {
    // Offsets and not views, because `out` may reallocate as it grows and the text moves with the
    // returned struct.
    part.at = out.size();
    write();
    part.size = out.size() - part.at;
  };
  out.append("{\"seq\":").append(std::to_string(event.seq)).append(",\"at\":");
  append(e.at, [&] { json::append_quoted_strict(out, event.at); });
  out.append(",\"kind\":");
  append(e.kind, [&] { json::append_quoted_strict(out, event.kind); });
  out.append(",\"data\":");
  append(e.data, [&] { json::append_strict(out, event.data); });  // objects keep their members sorted
  out.append("}");
  return e;
}

std::string canonical_encoding(const WorkEvent& event) { return encode_event(event).text; }

std::uint64_t event_digest(std::string_view encoding) {
  SipHasher13 h(0, 0);
  h.write(encoding);
  h.write_byte(0xFF);
  return h.finish();
}

Offer EventJournal::offer_event(std::uint64_t seq, std::uint64_t digest) {
  // With `last_` at 7: seq 8 is accepted, 9 is a gap, and 7 is a duplicate if its digest matches,
  // otherwise changed.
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
  // Accepting event 513 drops the digest of event 1, so event 1 offered again counts as changed
  // even if identical.
  if (order_.size() > kWindow) {
    digests_.erase(order_.front());
    order_.pop_front();
  }
  return Offer::Accepted;
}

}  // namespace orv::local_stream
