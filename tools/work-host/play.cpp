// Plays scripted turns and creates tasks in bulk: what benchmarks and flood tests drive the host
// with (through POST /__control), far beyond what the prompt words do.
#include <chrono>
#include <thread>

#include "host.h"

namespace work_host {
namespace {

// The delta of token `i`: `size` characters, a space first when there is room, so that a long
// reply reads as words.
std::string token_text(std::size_t i, std::size_t size) {
  // The letter follows the index and wraps after 26: i 27 with size 5 gives " bbbb", while size 1
  // gives "b" and size 0 an empty string.
  std::string delta(size, static_cast<char>('a' + i % 26));
  if (size > 1) delta[0] = ' ';
  return delta;
}

}  // namespace

bool Host::start_play(const PlayRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The test and the assignment below share one lock, so two requests at once can't both start a
  // play.
  if (play_.running || tasks_.count(request.task_id) == 0) return false;
  // Set before the thread starts, so play_status shows the new play at once and not the last one's
  // results.
  play_ = PlayStatus{true, 0, 0, ""};
  workers_.emplace_back([this, request] { play(request); });
  return true;
}

PlayStatus Host::play_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return play_;
}

void Host::play(PlayRequest request) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::uint64_t sent = 0;
  // Called after each event. The due time is counted from the start, so small delays don't add up:
  // at rate 50, event 100 is due 2 seconds in. A play that runs late doesn't sleep until it has
  // caught up.
  const auto pace = [&] {
    ++sent;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      play_.events = sent;
    }
    if (request.rate > 0) {
      const auto due =
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sent / request.rate));
      std::this_thread::sleep_until(due);
    }
  };
  for (int t = 0; t < request.turns && !stopping; ++t) {
    Turn turn;
    turn.id = new_uuid();
    turn.session_id = request.task_id;
    turn.prompt = "Scripted turn " + std::to_string(t + 1);
    turn.started_at = now_iso();
    {
      // Released before emit, which locks the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.at(request.task_id).turns.push_back(turn);
    }
    emit(request.task_id, "session", {{"turn_id", turn.id}, {"prompt", turn.prompt}});
    pace();
    // Updates the turn before emitting the event, so a reader who sees the event and then calls
    // get_task finds that phase or a later one.
    const auto phase = [&](const char* name, Json extra = Json::object()) {
      with_turn(request.task_id, turn.id, [&](Task&, Turn& tr) {
        tr.phase = name;
        if (is_terminal(name)) tr.ended_at = now_iso();
        if (extra.contains("usage")) tr.usage = extra["usage"];
      });
      extra["phase"] = name;
      if (is_terminal(name)) extra["terminal"] = true;
      emit(request.task_id, "phase", extra);
      pace();
    };
    phase("writing");
    // Shutdown cuts only the tokens short; the turn still gets its usage and "done" events and so
    // isn't left running.
    for (std::size_t i = 0; i < request.tokens && !stopping; ++i) {
      const std::string delta = token_text(i, request.size);
      with_turn(request.task_id, turn.id, [&](Task&, Turn& tr) { tr.output += delta; });
      emit(request.task_id, "token", {{"delta", delta}});
      pace();
    }
    const Json usage = {{"promptTokens", 4},
                        {"completionTokens", request.tokens},
                        {"totalTokens", request.tokens + 4},
                        {"elapsedS", 0.1}};
    emit(request.task_id, "usage", usage);
    pace();
    phase("done", {{"usage", usage}});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  play_.running = false;
  // Equals the seq of the last event, as emit numbers from 1. On an empty task, one turn of 300
  // tokens gives 304: session, "writing", the tokens, usage and "done".
  play_.last_seq = tasks_.at(request.task_id).events.size();
  play_.finished_at = now_iso();
}

void Host::add_tasks(std::size_t count, std::size_t title_size, const std::string& title_unit) {
  // Held for the whole batch, so list_tasks shows all of the new tasks or none.
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    Task t;
    t.id = new_uuid();
    // Size 0 selects numbered titles, even when title_unit is given.
    if (title_size == 0) {
      t.title = "Task " + std::to_string(i + 1);
    } else if (title_unit.empty()) {
      t.title = std::string(title_size, static_cast<char>('a' + i % 26));
    } else {
      // Here title_size counts repeats, not characters: 3 with "ab" gives "ababab". The 256-byte
      // limit of create_task isn't applied.
      t.title.reserve(title_size * title_unit.size());
      for (std::size_t n = 0; n < title_size; ++n) t.title += title_unit;
    }
    t.created_at = t.last_active_at = now_iso();
    tasks_[t.id] = std::move(t);
  }
}

}  // namespace work_host
