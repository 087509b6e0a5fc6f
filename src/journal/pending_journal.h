// Per conversation, the request whose reply is not confirmed yet. A conversation with an entry
// refuses further messages until the reply is confirmed or the service refused the request.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace orv::journal {

class PendingJournal {
 public:
  static constexpr std::size_t kMaxEntries = 100;

  std::optional<std::string> lookup(const std::string& conversation) const;
  // Only when lookup found nothing and fewer than kMaxEntries exist (the caller checks).
  void record(const std::string& conversation, const std::string& request);
  // Removes the conversation's entry only when it holds exactly `request`.
  void resolve(const std::string& conversation, const std::string& request);
  void clear() { entries_.clear(); }

  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& conversation) const { return entries_.contains(conversation); }
  const std::map<std::string, std::string>& entries() const { return entries_; }
  // Replaces every entry at once (a load that passed all its checks).
  void assign(std::map<std::string, std::string> entries) { entries_ = std::move(entries); }

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace orv::journal
