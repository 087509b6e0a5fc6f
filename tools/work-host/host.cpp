/*
 * Keeps tasks, their turns, event logs and approvals in memory, and answers requests about them
 * with JSON and an HTTP-style status. submit_turn stores a turn and starts a worker thread to play
 * it; emit appends to the task's log, and events_after hands the log to readers, who can wait for
 * more. An approval is created by open_consent, waited for in wait_decision and settled by decide.
 * One mutex guards this state, and the waits share one condition variable, so a change that a wait
 * depends on has to be followed by notify_all. The rest holds what tests set up and the requests
 * recorded for them.
 */
#include "host.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "engine.h"
#include "tools.h"

namespace work_host {
namespace {}  // namespace

// Any other phase, even an empty or unfamiliar one, counts as still running and makes submit_turn
// answer 409.
bool is_terminal(const std::string& phase) { return phase == "done" || phase == "failed" || phase == "cancelled"; }

Host::Host(Options options) : options_(std::move(options)) { write_new_token(); }

// The workers hold a pointer to this object, so they must be joined before its members go. Setting
// the flag before notifying lets sleepers in pause, wait_decision and events_after see it when
// they wake; otherwise a join could wait on a thread that is itself waiting for an approval.
Host::~Host() {
  stopping = true;
  changed_.notify_all();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

std::string Host::token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}

void Host::write_new_token() {
  unsigned char raw[32];
  peer_common::random_fill(raw, sizeof raw);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  // 64 characters divide the 256 byte values evenly, so each is equally likely. A byte of 200
  // gives 200 & 63 = 8, "I", here, and 200 >> 2 = 50, "y", in the tail below. The result is 32 + 1
  // + 11 = 44 characters.
  for (unsigned char c : raw) token.push_back(alphabet[c & 63]);
  token += "-";
  for (int i = 0; i < 11; ++i) token.push_back(alphabet[raw[i] >> 2]);
  std::filesystem::create_directories(options_.state_dir);
  const auto path = options_.state_dir / "work.token";
  const auto tmp = options_.state_dir / "work.token.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << token << "\n";
  }
  ::chmod(tmp.c_str(), 0600);
  // The inner block has closed the stream by now, so the text is flushed before the file takes its
  // final name. Both names are in one directory, which lets the rename replace an older token in
  // one step.
  std::filesystem::rename(tmp, path);
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = token;
}

Json Host::health() const {
  // Used both as the current sampling and as the first preset, so the two can't drift apart.
  const Json balanced = {{"temperature", 0.7}, {"topP", 0.95}, {"topK", 40}, {"minP", 0.05}, {"repeatPenalty", 1.1}};
  return {
      {"service", "orvessa-work"},
      {"status", "ok"},
      {"version", "0.2.0-reference"},
      {"engine", {{"alias", "reference-scripted"}, {"kind", "deterministic"}, {"state", "ready"}}},
      {"policy",
       {{"approvals", "required for file writes and commands"}, {"network", "none"}, {"sandbox", "workspace"}}},
      {"mcp", {{"status", "unavailable"}, {"servers", Json::array()}}},
      {"sampling", balanced},
      {"presets",
       {{{"id", "balanced"}, {"label", "Balanced"}, {"profile", balanced}},
        {{"id", "precise"},
         {"label", "Precise"},
         {"profile", {{"temperature", 0.2}, {"topP", 0.9}, {"topK", 20}, {"minP", 0.1}, {"repeatPenalty", 1.05}}}},
        {{"id", "creative"},
         {"label", "Creative"},
         {"profile", {{"temperature", 1.1}, {"topP", 0.98}, {"topK", 100}, {"minP", 0.02}, {"repeatPenalty", 1.15}}}}}},
  };
}

Json Host::workspace() const {
  // A path ending in a slash, or the root itself, has no file name: "/srv/demo" is labelled
  // "demo", "/srv/demo/" falls back to "workspace".
  const std::string label =
      options_.workspace.filename().string().empty() ? "workspace" : options_.workspace.filename().string();
  Json tools = Json::array();
  for (const auto& t : kTools)
    tools.push_back(
        {{"name", std::string(t.name)}, {"risk", std::string(t.risk)}, {"description", std::string(t.description)}});
  return {
      {"roots", {{{"label", label}, {"path", options_.workspace.string()}, {"writable", true}}}},
      {"tools", tools},
  };
}

// Takes no lock, and neither do turn_record and find_turn: callers already hold mutex_, and
// locking it again would deadlock.
Json Host::summary(const Task& t) const {
  return {{"id", t.id},
          {"title", t.title},
          {"createdAt", t.created_at},
          {"lastActiveAt", t.last_active_at},
          {"standingGrants", t.standing_grants}};
}

Json Host::turn_record(const Turn& turn) const {
  Json j = {{"id", turn.id},
            {"sessionId", turn.session_id},
            {"prompt", turn.prompt},
            {"phase", turn.phase},
            {"startedAt", turn.started_at},
            {"output", turn.output},
            {"toolCalls", turn.tool_calls}};
  // Fields without a value yet are left out, not sent as null or empty text.
  if (!turn.ended_at.empty()) j["endedAt"] = turn.ended_at;
  if (!turn.usage.is_null()) j["usage"] = turn.usage;
  if (!turn.error.empty()) j["error"] = turn.error;
  return j;
}

Json Host::list_tasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Task*> sorted;
  for (const auto& [id, t] : tasks_) sorted.push_back(&t);
  // Compares the stamps as text, which gives newest first as long as they share one fixed-width
  // format. The pointers stay good because the lock is held until the list is built.
  std::sort(sorted.begin(), sorted.end(),
            [](const Task* a, const Task* b) { return a->last_active_at > b->last_active_at; });
  Json list = Json::array();
  for (const Task* t : sorted) list.push_back(summary(*t));
  return {{"sessions", list}};
}

Json Host::create_task(const Json& body, int& status) {
  // The order matters: indexing a const Json by a key it lacks is undefined, so contains comes
  // first. The limit is in bytes, not characters: 200 two-byte letters make 400 and are refused.
  if (!body.is_object() || !body.contains("title") || !body["title"].is_string() ||
      body["title"].get<std::string>().empty() || body["title"].get<std::string>().size() > 256) {
    status = 422;
    return {{"error", "title required"}};
  }
  Task t;
  t.id = new_uuid();
  t.title = body["title"].get<std::string>();
  t.created_at = t.last_active_at = now_iso();
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken before the task is moved into the map, which may leave t empty.
  const Json s = summary(t);
  tasks_[t.id] = std::move(t);
  status = 201;
  return {{"session", s}};
}

Json Host::get_task(const std::string& id, int& status) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) {
    status = 404;
    return {{"error", "unknown task"}};
  }
  Json turns = Json::array();
  for (const auto& turn : it->second.turns) turns.push_back(turn_record(turn));
  status = 200;
  return {{"session", summary(it->second)}, {"turns", turns}};
}

bool Host::task_exists(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.count(id) != 0;
}

Json Host::submit_turn(const std::string& id, const Json& body, int& status) {
  if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_string() ||
      body["prompt"].get<std::string>().empty()) {
    status = 422;
    return {{"error", "prompt required"}};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) {
    status = 404;
    return {{"error", "unknown task"}};
  }
  Task& task = it->second;
  // Checking the last turn is enough, since a new one is added only after the one before it has
  // ended.
  if (!task.turns.empty() && !is_terminal(task.turns.back().phase)) {
    status = 409;
    return {{"error", "a turn is running"}};
  }
  Turn turn;
  turn.id = new_uuid();
  turn.session_id = task.id;
  turn.prompt = body["prompt"].get<std::string>();
  turn.started_at = now_iso();
  task.last_active_at = turn.started_at;
  task.turns.push_back(turn);
  // The worker gets copies of the ids, not references, because a later push_back may move the
  // turns. It may start at once, but its first call that needs mutex_ waits until this method
  // returns.
  workers_.emplace_back([this, task_id = task.id, turn_id = turn.id] { ScriptedTurn(*this, task_id, turn_id).play(); });
  status = 202;
  return {{"turn_id", turn.id}, {"session_id", task.id}, {"accepted", true}};
}

Json Host::cancel(const std::string& id, int& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) {
    status = 404;
    return {{"error", "unknown task"}};
  }
  status = 200;
  auto& turns = it->second.turns;
  // Only marks the turn; its phase is unchanged, so submit_turn keeps answering 409 until the turn
  // reaches a final phase. Repeating the request gives false.
  if (turns.empty() || is_terminal(turns.back().phase) || turns.back().cancel_requested) return {{"cancelled", false}};
  turns.back().cancel_requested = true;
  changed_.notify_all();
  return {{"cancelled", true}, {"turn_id", turns.back().id}};
}

// Leaves last_active_at alone, so a new title doesn't move the task in list_tasks.
Json Host::rename(const std::string& id, const Json& body, int& status) {
  if (!body.is_object() || !body.contains("title") || !body["title"].is_string() ||
      body["title"].get<std::string>().empty() || body["title"].get<std::string>().size() > 256) {
    status = 422;
    return {{"error", "title required"}};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) {
    status = 404;
    return {{"error", "unknown task"}};
  }
  it->second.title = body["title"].get<std::string>();
  status = 200;
  return {{"session", summary(it->second)}, {"renamed", true}};
}

Json Host::decide(const std::string& consent_id, const Json& body, int& status) {
  const std::string decision = body.is_object() && body.contains("decision") && body["decision"].is_string()
                                   ? body["decision"].get<std::string>()
                                   : "";
  if (decision != "allow" && decision != "allow_session" && decision != "deny") {
    status = 422;
    return {{"error", "decision must be allow, allow_session or deny"}};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = consents_.find(consent_id);
  if (it == consents_.end()) {
    status = 404;
    return {{"error", "unknown approval"}};
  }
  status = 200;
  // The first decision stands: a later "deny" after "allow" gets resolved false and "allow" back.
  if (it->second.decision) return {{"resolved", false}, {"decision", *it->second.decision}};
  it->second.decision = decision;
  changed_.notify_all();
  return {{"resolved", true}, {"decision", decision}};
}

void Host::emit(const std::string& task_id, const std::string& kind, Json data) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& task = tasks_.at(task_id);
  // Ids run 1, 2, 3... within a task, without gaps; events_after relies on this to use an id as a
  // position.
  Event e{task.events.size() + 1, now_iso(), kind, std::move(data)};
  task.events.push_back(std::move(e));
  task.last_active_at = task.events.back().at;
  changed_.notify_all();
}

// `after` is the last event id the reader has. A new stream_generation or a stop also ends the
// wait, so an empty result doesn't prove the time ran out. For an unknown task it waits too, in
// case the task appears, then clears `known`.
std::vector<Event> Host::events_after(const std::string& task_id, std::uint64_t after, std::chrono::milliseconds wait,
                                      bool& known, std::uint64_t generation) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto has_new = [&] {
    const auto it = tasks_.find(task_id);
    return stopping || stream_generation.load() != generation ||
           (it != tasks_.end() && it->second.events.size() > after);
  };
  if (wait.count() > 0) changed_.wait_for(lock, wait, has_new);
  const auto it = tasks_.find(task_id);
  known = it != tasks_.end();
  if (!known) return {};
  const auto& events = it->second.events;
  if (after >= events.size()) return {};
  // With five events and after = 3, the copy starts at index 3, which is event 4, and holds events
  // 4 and 5.
  return std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(after), events.end());
}

Turn* Host::find_turn(Task& task, const std::string& turn_id) {
  for (auto& t : task.turns)
    if (t.id == turn_id) return &t;
  return nullptr;
}

bool Host::turn_cancelled(const std::string& task_id, const std::string& turn_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Turn* t = find_turn(tasks_.at(task_id), turn_id);
  // A stop counts as a cancellation; a turn that isn't found does not. An unknown task throws from
  // at().
  return stopping || (t != nullptr && t->cancel_requested);
}

void Host::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Other notifications wake the thread, but the condition sends it back to sleep for the
  // remaining time. Cancelling a turn therefore doesn't shorten the pause.
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

std::string Host::open_consent(const std::string& task_id, const std::string& turn_id, const std::string& tool) {
  const std::string consent_id = new_uuid();
  std::lock_guard<std::mutex> lock(mutex_);
  consents_[consent_id] = Consent{task_id, turn_id, tool, std::nullopt};
  return consent_id;
}

bool Host::wait_decision(const std::string& consent_id, std::string& decision) {
  std::unique_lock<std::mutex> lock(mutex_);
  // This reference is used across the wait, while the mutex is released and other consents may be
  // added. It stays valid only as long as entries aren't erased.
  const Consent& c = consents_.at(consent_id);
  changed_.wait(lock, [&] {
    const Turn* t = find_turn(tasks_.at(c.task_id), c.turn_id);
    return stopping || c.decision.has_value() || (t != nullptr && t->cancel_requested);
  });
  // When a decision and a cancellation are both present, the decision wins and the result is true.
  // False leaves `decision` untouched.
  if (!c.decision) return false;
  decision = *c.decision;
  return true;
}

void Host::set_override(const std::string& route, Override o) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrides_[route] = std::move(o);
}

void Host::clear_override(const std::string& route) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (route.empty())
    overrides_.clear();
  else
    overrides_.erase(route);
}

// Gives a copy, usable after the lock is gone. Unlike stream faults, an override isn't used up; it
// lasts until cleared or replaced.
std::optional<Override> Host::override_for(const std::string& route) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = overrides_.find(route);
  if (it == overrides_.end()) return std::nullopt;
  return it->second;
}

void Host::set_stream_faults(StreamFaults f) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read before the move below. A new set replaces whatever was left of the old one.
  faults_left_ = f.times;
  faults_ = std::move(f);
}

StreamFaults Host::take_stream_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With times = 2, two calls get the faults and the third gets a default StreamFaults.
  if (faults_left_ <= 0) return StreamFaults{};
  --faults_left_;
  return faults_;
}

std::size_t Host::record_stream_request(StreamRequest r) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_requests_.push_back(std::move(r));
  // The index serves as a handle for set_stream_open, so entries must not be removed or reordered.
  return stream_requests_.size() - 1;
}

void Host::set_stream_open(std::size_t index, bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < stream_requests_.size()) stream_requests_[index].open = open;
}

std::vector<StreamRequest> Host::stream_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_requests_;
}

void Host::record_post(PostRecord r) {
  std::lock_guard<std::mutex> lock(mutex_);
  posts_.push_back(std::move(r));
}

std::vector<PostRecord> Host::posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

void Host::drop_posts(int times, std::string when) {
  std::lock_guard<std::mutex> lock(mutex_);
  post_drops_left_ = times;
  post_drop_when_ = std::move(when);
}

std::string Host::take_post_drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty text means this post isn't dropped; otherwise one drop is used up and the stored moment
  // returned.
  if (post_drops_left_ <= 0) return {};
  --post_drops_left_;
  return post_drop_when_;
}

}  // namespace work_host
