// The reference Work host's state: tasks in memory, their events, and the test controls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer_common.h"

namespace work_host {

using Json = nlohmann::json;

struct Event {
  std::uint64_t seq;
  std::string at;
  std::string kind;
  Json data;
};

struct Turn {
  std::string id;
  std::string session_id;
  std::string prompt;
  std::string phase = "queued";
  std::string started_at;
  std::string ended_at;
  std::string output;
  Json tool_calls = Json::array();
  Json usage;  // null until known
  std::string error;
  bool cancel_requested = false;
};

struct Consent {
  std::string task_id;
  std::string turn_id;
  std::string tool;
  std::optional<std::string> decision;  // set once decided
};

struct Task {
  std::string id;
  std::string title;
  std::string created_at;
  std::string last_active_at;
  std::vector<std::string> standing_grants;
  std::vector<Turn> turns;
  std::vector<Event> events;
};

// Faults applied to the next stream connection (tests only).
struct StreamFaults {
  std::optional<std::uint64_t> drop_after;   // end the body cleanly after N events
  bool abort_after_drop = false;             // ...or break the connection instead
  std::optional<std::uint64_t> replay_from;  // replay from this seq, whatever `after` says
  std::optional<std::uint64_t> skip_seq;     // never send this event
  std::optional<std::uint64_t> mutate_seq;   // send this event with changed data
  bool oversized_line = false;
  bool oversized_event = false;
  bool invalid_utf8 = false;
  bool invalid_event = false;
  bool unknown_kind = false;
  bool bad_seq = false;
  bool missing_member = false;
  bool no_attached = false;
  std::optional<int> silent_ms;        // send nothing at all for this long
  std::optional<int> head_delay_ms;    // hold the answer's head back this long
  bool cr_only = false;                // end every line with CR alone
  std::optional<int> unterminated_ms;  // once attached, start a line and add a byte this often, never ending it
  std::optional<int> status;
  std::optional<std::string> content_type;
  int times = 1;  // how many stream connections in a row get these faults
};

// What a stream request asked for (tests only).
struct StreamRequest {
  std::string task_id;
  std::string after;
  std::string last_event_id;
  bool open = false;  // its event stream is being sent
};

// A canned answer for a route (tests only).
struct Override {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::map<std::string, std::string> headers;
  int delay_ms = 0;
  bool passthrough = false;  // only delay, then answer normally
};

// A POST that arrived (tests only), in order.
struct PostRecord {
  std::string path;
  std::string body;
};

// A scripted run of turns on one task, for benchmarks and flood tests: `turns` turns of `tokens`
// token events whose deltas are `size` characters, at `rate` events a second (0: as fast as the
// host can record them).
struct PlayRequest {
  std::string task_id;
  int turns = 1;
  std::size_t tokens = 300;
  std::size_t size = 5;
  double rate = 0;
};

// How the latest play is doing.
struct PlayStatus {
  bool running = false;
  std::uint64_t last_seq = 0;  // of the task, once the play has ended
  std::uint64_t events = 0;    // emitted by the play so far
  std::string finished_at;     // empty while running
};

struct Options {
  std::filesystem::path state_dir;
  std::filesystem::path workspace;
  std::string listen_host = "127.0.0.1";
  int port = 19130;
  int token_delay_ms = 25;
  int step_delay_ms = 120;
  int heartbeat_ms = 5000;
};

class ScriptedTurn;

class Host {
 public:
  explicit Host(Options options);
  ~Host();

  const Options& options() const { return options_; }
  std::string token() const;
  void write_new_token();

  // JSON operations; `status` receives the HTTP status.
  Json health() const;
  Json workspace() const;
  Json list_tasks() const;
  Json create_task(const Json& body, int& status);
  Json get_task(const std::string& id, int& status) const;
  Json submit_turn(const std::string& id, const Json& body, int& status);
  Json cancel(const std::string& id, int& status);
  Json rename(const std::string& id, const Json& body, int& status);
  Json decide(const std::string& consent_id, const Json& body, int& status);

  // Stream support: events after `after`, waiting up to `wait` for new ones.
  // The wait also ends when stream_generation moves away from `generation`.
  std::vector<Event> events_after(const std::string& task_id, std::uint64_t after, std::chrono::milliseconds wait,
                                  bool& known, std::uint64_t generation) const;
  bool task_exists(const std::string& id) const;
  void wake_streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }

  // Test controls.
  void set_override(const std::string& route, Override o);
  void clear_override(const std::string& route);
  std::optional<Override> override_for(const std::string& route) const;
  void set_stream_faults(StreamFaults f);
  StreamFaults take_stream_faults();
  // Returns the request's place in the list, for set_stream_open.
  std::size_t record_stream_request(StreamRequest r);
  void set_stream_open(std::size_t index, bool open);
  std::vector<StreamRequest> stream_requests() const;
  // Starts a play on its own thread; false when the task is unknown or a play is running.
  bool start_play(const PlayRequest& request);
  PlayStatus play_status() const;
  // Adds `count` tasks at once; titles are "Task N", or `title_size` characters when given.
  // Titles of `title_size` characters, or `title_unit` repeated that many times.
  void add_tasks(std::size_t count, std::size_t title_size, const std::string& title_unit = {});
  // Every POST that arrived, and the next ones to drop without an answer: "before_read" as if it
  // never arrived (not recorded), "after_read" recorded but not carried out.
  void record_post(PostRecord r);
  std::vector<PostRecord> posts() const;
  void drop_posts(int times, std::string when);
  std::string take_post_drop();

  std::atomic<bool> stopping{false};
  // Raised to end every stream connection that is open now (tests only).
  std::atomic<std::uint64_t> stream_generation{0};

 private:
  // The engine plays turns through the members below.
  friend class ScriptedTurn;

  void play(PlayRequest request);

  void emit(const std::string& task_id, const std::string& kind, Json data);
  // Calls f(task, turn) under the lock.
  template <typename F>
  void with_turn(const std::string& task_id, const std::string& turn_id, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    Task& task = tasks_.at(task_id);
    f(task, *find_turn(task, turn_id));
  }
  std::string open_consent(const std::string& task_id, const std::string& turn_id, const std::string& tool);
  bool wait_decision(const std::string& consent_id, std::string& decision);
  bool turn_cancelled(const std::string& task_id, const std::string& turn_id);
  void pause(int ms);

  Turn* find_turn(Task& task, const std::string& turn_id);
  Json summary(const Task& task) const;
  Json turn_record(const Turn& turn) const;

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string token_;
  std::map<std::string, Task> tasks_;
  std::map<std::string, Consent> consents_;
  std::map<std::string, Override> overrides_;
  StreamFaults faults_;
  int faults_left_ = 0;
  std::vector<StreamRequest> stream_requests_;
  std::vector<PostRecord> posts_;
  int post_drops_left_ = 0;
  std::string post_drop_when_;
  std::vector<std::thread> workers_;
  PlayStatus play_;
};

// UTC time as 2024-05-01T12:00:00.000Z.
inline std::string now_iso() { return peer_common::now_iso(3); }
using peer_common::new_uuid;
bool is_terminal(const std::string& phase);

}  // namespace work_host
