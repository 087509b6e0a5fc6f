/*
 * Holds what tests have asked for and what the host has seen, behind a single mutex. The methods
 * lock it themselves and hand out copies, so they must not call one another: std::mutex is not
 * recursive. The take functions hand out a prepared behaviour and count down its remaining uses. A
 * chat request gets a log entry on arrival, which is amended when its outcome is known, and
 * chat_entries_ finds that entry by its index in log_. Entries in log_ may therefore not be moved
 * or removed one at a time.
 */
#include "test_state.h"

#include <utility>

namespace service_host {
namespace {

// Limits just the list of recent requests. After 501 requests the oldest is gone from it, but the
// route counts still add up to 501.
constexpr std::size_t kRecentRequests = 500;
constexpr std::size_t kLoggedBodyBytes = 65536;

}  // namespace

void TestState::record(const std::string& route, const std::string& target, const Json& headers,
                       const std::string& body) {
  const auto space = route.find(' ');
  // Built before the lock is taken, so copying headers and a large body does not hold up other
  // threads.
  Json entry = {{"method", route.substr(0, space)},
                {"target", target},
                {"headers", headers},
                {"body", body.substr(0, kLoggedBodyBytes)}};
  std::lock_guard<std::mutex> lock(mutex_);
  ++route_counts_[route];
  recent_.push_back(std::move(entry));
  if (recent_.size() > kRecentRequests) recent_.pop_front();
}

void TestState::count_chat_request(const std::string& request_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++chat_counts_[request_id];
}

void TestState::log_chat(const std::string& request_id, const std::string& session_id, const std::string& user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The size before the push is the index the new entry will get, and also its seq. If a request
  // id comes again, the map points to the newer entry and later outcomes go there.
  chat_entries_[request_id] = log_.size();
  log_.push_back({{"seq", log_.size()},
                  {"kind", "chat"},
                  {"request_id", request_id},
                  {"session_id", session_id},
                  {"user_id", user_id},
                  {"outcome", "received"}});
}

void TestState::log_chat_outcome(const std::string& request_id, const std::string& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = chat_entries_.find(request_id);
  // The id may be unknown, for instance when reset_counts() ran while the request was still being
  // answered.
  if (it == chat_entries_.end()) return;
  log_[it->second]["outcome"] = outcome;
  // Equals the seq of the chat_ended event pushed next. With the chat at 0 and a history at 1,
  // ended_at is 2, so the history is known to have come before the end.
  log_[it->second]["ended_at"] = log_.size();  // what was logged before the outcome was known
  log_.push_back({{"seq", log_.size()}, {"kind", "chat_ended"}, {"request_id", request_id}, {"outcome", outcome}});
}

void TestState::log_history(const std::string& user_id, const std::string& session_id, const Json& replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back({{"seq", log_.size()},
                  {"kind", "history"},
                  {"user_id", user_id},
                  {"session_id", session_id},
                  {"replies", replies}});
}

Json TestState::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"log", log_}};
}

Json TestState::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"routes", route_counts_}, {"chat_requests", chat_counts_}};
}

Json TestState::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json list = Json::array();
  for (const auto& r : recent_) list.push_back(r);
  return {{"requests", list}};
}

// Clears what was seen but keeps canned answers, the chat scenario and armed drops. log_ and
// chat_entries_ have to be cleared together, since the map holds indexes into the log.
void TestState::reset_counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  route_counts_.clear();
  chat_counts_.clear();
  recent_.clear();
  log_.clear();
  chat_entries_.clear();
}

void TestState::set_canned(const std::string& route, Canned canned) {
  std::lock_guard<std::mutex> lock(mutex_);
  canned_[route] = std::move(canned);
}

void TestState::clear_canned(const std::string& route) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (route.empty())
    canned_.clear();
  else
    canned_.erase(route);
}

std::optional<Canned> TestState::take_canned(const std::string& route) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = canned_.find(route);
  if (it == canned_.end()) return std::nullopt;
  // Copied first because erase() destroys the stored answer. With times 2 the first take leaves 1,
  // and the second reaches 0 and removes it. Without a count it stays until cleared or replaced.
  Canned c = it->second;
  if (it->second.times && --*it->second.times <= 0) canned_.erase(it);
  return c;
}

void TestState::set_chat(ChatScenario scenario) {
  std::lock_guard<std::mutex> lock(mutex_);
  chat_left_ = scenario.times;
  chat_ = std::move(scenario);
}

ChatScenario TestState::take_chat() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A scenario with times 2 serves two chat requests, and the third gets the default "normal" one.
  if (chat_left_ <= 0) return default_chat_;
  --chat_left_;
  return chat_;
}

void TestState::arm_drop_reused_post(int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets the number instead of adding to it, so arming with 0 disarms.
  drops_armed_ = times;
}

bool TestState::take_drop_reused_post() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drops_armed_ <= 0) return false;
  --drops_armed_;
  return true;
}

}  // namespace service_host
