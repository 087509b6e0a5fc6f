/*
 * Holds at most one unconfirmed request per conversation in a map, in memory only.
 */
#include "journal/pending_journal.h"

namespace orv::journal {

std::optional<std::string> PendingJournal::lookup(const std::string& conversation) const {
  const auto it = entries_.find(conversation);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void PendingJournal::record(const std::string& conversation, const std::string& request) {
  entries_[conversation] = request;
}

void PendingJournal::resolve(const std::string& conversation, const std::string& request) {
  const auto it = entries_.find(conversation);
  // Comparing the request keeps a late answer to an older one from removing a newer entry.
  if (it != entries_.end() && it->second == request) entries_.erase(it);
}

}  // namespace orv::journal
