/*
 * Plays a turn from keywords in its prompt: it chooses a script, runs the tools, then streams a
 * made-up reply. ScriptedTurn keeps no lock of its own and changes the turn through
 * Host::with_turn(). Changes are stored first and sent as events afterwards, so a client that
 * reacts to an event finds the turn already updated. Cancellation is polled after the pauses and
 * also ends a wait for approval. The step that notices it sets the "cancelled" phase, and its
 * callers then return without sending more.
 */
#include "engine.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace work_host {
namespace {

// A lower limit, not a fixed delay: with "slow", a configured 20 ms becomes 150 ms, while 300 ms
// stays 300 ms.
constexpr int kSlowTokenDelayMs = 150;

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Finds the text inside longer words too, so "already" counts as "read" and "latest" as "test".
// The word passed in has to be lower case.
bool has_word(const std::string& text, const std::string& word) { return lower(text).find(word) != std::string::npos; }

// The word that follows `key` in the prompt, if any.
std::string word_after(const std::string& prompt, const std::string& key) {
  // Unlike has_word(), this compares whole words split at white space. The key has to be lower
  // case, while the word returned keeps its case. A key at the end of the prompt gives an empty
  // string.
  std::istringstream in(prompt);
  std::string w;
  while (in >> w) {
    if (lower(w) == key) {
      std::string next;
      if (in >> next) return next;
    }
  }
  return {};
}

// "read NAME": a plain name of a file at the workspace root, else README.md.
ToolStep read_step(const std::string& prompt, const std::filesystem::path& workspace) {
  std::string name = word_after(prompt, "read");
  // The name is checked before it is joined to the workspace path, so the file system is not asked
  // about names that fail. "read missing.txt" falls back to README.md when there is no such file.
  if (!is_plain_name(name) || !std::filesystem::is_regular_file(workspace / name)) name = "README.md";
  return {"read_file", {{"path", name}}, false};
}

// "search WORD": TODO when no word follows.
ToolStep search_step(const std::string& prompt) {
  std::string word = word_after(prompt, "search");
  if (word.empty()) word = "TODO";
  return {"search_files", {{"pattern", word}}, false};
}

}  // namespace

Script choose_script(const std::string& prompt, const std::filesystem::path& workspace) {
  Script s;
  s.fail = has_word(prompt, "fail") || has_word(prompt, "error");
  // Steps run in the order of these checks, not of the prompt: "search foo, then list" lists
  // first. The last value of a step says whether it needs approval, which writing and running
  // commands do.
  if (has_word(prompt, "list")) s.tools.push_back({"list_directory", {{"path", "."}}, false});
  if (has_word(prompt, "read")) s.tools.push_back(read_step(prompt, workspace));
  if (has_word(prompt, "search")) s.tools.push_back(search_step(prompt));
  if (has_word(prompt, "write") || has_word(prompt, "edit"))
    s.tools.push_back({"write_file", {{"path", "NOTES.md"}}, true});
  if (has_word(prompt, "run") || has_word(prompt, "test") || has_word(prompt, "command"))
    s.tools.push_back({"run_command", {{"command", "make check"}}, true});
  s.long_reply = has_word(prompt, "long");
  s.slow = has_word(prompt, "slow");
  return s;
}

std::string compose_reply(const std::string& prompt, const Script& script) {
  std::string reply;
  // A long reply ignores the prompt and the tools, so its text is the same for every turn.
  if (script.long_reply) {
    for (int i = 1; i <= 60; ++i) reply += "Line " + std::to_string(i) + " of a long answer.\n";
    return reply;
  }
  reply = "Done. I looked at \"" + prompt.substr(0, 120) + "\"";
  if (!script.tools.empty()) reply += " and used " + std::to_string(script.tools.size()) + " tool(s)";
  reply += ". This reply comes from the reference engine, one token at a time.";
  return reply;
}

ScriptedTurn::ScriptedTurn(Host& host, std::string task_id, std::string turn_id)
    : host_(host), task_id_(std::move(task_id)), turn_id_(std::move(turn_id)) {
  // Copies the prompt once, so the later steps can read it without going through the host.
  host_.with_turn(task_id_, turn_id_, [&](Task&, Turn& turn) { prompt_ = turn.prompt; });
  started_ = std::chrono::steady_clock::now();
}

// The steps report false or nothing when the turn has already ended, with its last phase already
// sent. This function then just returns; calling finish() or fail() as well would end the turn
// twice.
void ScriptedTurn::play() {
  if (!start()) return;
  // Chosen only now, so "read NAME" sees the workspace as it is when the tools run.
  const Script script = choose_script(prompt_, host_.options().workspace);
  // Checked before the tools, so "list and fail" fails without listing anything.
  if (script.fail) return fail();
  for (const auto& step : script.tools)
    if (!call_tool(step)) return;
  set_phase("writing");
  const int token_delay =
      script.slow ? std::max(host_.options().token_delay_ms, kSlowTokenDelayMs) : host_.options().token_delay_ms;
  const auto tokens = stream_reply(compose_reply(prompt_, script), token_delay);
  if (tokens) finish(*tokens);
}

// Announces the turn and passes through queued and thinking; false when it was cancelled meanwhile.
bool ScriptedTurn::start() {
  host_.emit(task_id_, "session", {{"turn_id", turn_id_}, {"prompt", prompt_}});
  for (const char* phase : {"queued", "thinking"}) {
    set_phase(phase);
    host_.pause(host_.options().step_delay_ms);
    // Checked after the pause, so that a cancel arriving during the wait stops the turn before the
    // next phase.
    if (end_if_cancelled()) return false;
  }
  return true;
}

// A failed turn sends an error event and no terminal phase event.
void ScriptedTurn::fail() {
  const std::string message = "The reference engine was asked to fail.";
  // Sets the phase directly, since set_phase() would also send a phase event.
  host_.with_turn(task_id_, turn_id_, [&](Task&, Turn& turn) {
    turn.phase = "failed";
    turn.error = message;
    turn.ended_at = now_iso();
  });
  host_.emit(task_id_, "error", {{"message", message}, {"turn_id", turn_id_}});
}

// One tool call, asking for approval first when the tool needs it and the task holds no grant.
// False when the turn ended on the way.
bool ScriptedTurn::call_tool(const ToolStep& step) {
  const std::string call_id = new_uuid();
  if (step.needs_approval && !has_grant(step.tool)) {
    const auto decision = ask_approval(step);
    if (!decision) return false;
    // A denial does not end the turn: the refusal is recorded as the tool's result, and true lets
    // the next step go ahead.
    if (*decision == "deny") {
      record_denied(call_id, step);
      return true;
    }
    // The grant spares later calls of the same tool the question. Any other decision that is not
    // "deny" allows just this one call.
    if (*decision == "allow_session") add_grant(step.tool);
  }
  return run_approved_tool(call_id, step);
}

// Sends consent_request and waits for the decision; nothing when the turn was cancelled instead.
std::optional<std::string> ScriptedTurn::ask_approval(const ToolStep& step) {
  // Opened before the event goes out, because a client can answer as soon as it sees the id.
  const std::string consent_id = host_.open_consent(task_id_, turn_id_, step.tool);
  const ApprovalText text = approval_text(step, host_.options().workspace, prompt_);
  host_.emit(task_id_, "consent_request",
             {{"id", consent_id},
              {"turnId", turn_id_},
              {"tool", step.tool},
              {"risk", tool_risk(step.tool)},
              {"summary", text.summary},
              {"detail", text.detail}});
  set_phase("awaiting_consent");
  std::string decision;
  if (!host_.wait_decision(consent_id, decision)) {
    set_phase("cancelled");
    return std::nullopt;
  }
  host_.emit(task_id_, "consent_resolved", {{"id", consent_id}, {"decision", decision}});
  return decision;
}

// Sends a tool_result without a tool_request before it, since the tool was not started.
void ScriptedTurn::record_denied(const std::string& call_id, const ToolStep& step) {
  add_tool_call({{"id", call_id},
                 {"name", step.tool},
                 {"ok", false},
                 {"denied", true},
                 {"summary", "Denied by the user"},
                 {"content", ""},
                 {"error", "The user denied this action."},
                 {"elapsedMs", 0}});
}

// Read-only tools come here at once, the others once allowed.
bool ScriptedTurn::run_approved_tool(const std::string& call_id, const ToolStep& step) {
  host_.emit(task_id_, "tool_request", {{"id", call_id}, {"name", step.tool}, {"args", step.args}});
  set_phase("tool");
  // Taken before the pause, so elapsedMs includes the step delay as well as the tool's own time.
  // If the turn is cancelled during the pause, the tool does not run and no tool_result follows
  // the request.
  const auto tool_started = std::chrono::steady_clock::now();
  host_.pause(host_.options().step_delay_ms);
  if (end_if_cancelled()) return false;
  Json call = {{"id", call_id}, {"name", step.tool}, {"ok", true}};
  run_tool(step, host_.options().workspace, prompt_, call);
  call["elapsedMs"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tool_started).count();
  add_tool_call(call);
  return true;
}

// One token per word (with its leading space); the token count, or nothing when cancelled.
std::optional<std::size_t> ScriptedTurn::stream_reply(const std::string& reply, int delay_ms) {
  std::size_t tokens = 0;
  std::size_t pos = 0;
  while (pos < reply.size()) {
    std::size_t next = reply.find(' ', pos + 1);
    if (next == std::string::npos) next = reply.size();
    const std::string delta = reply.substr(pos, next - pos);
    pos = next;
    append_output(delta);
    host_.emit(task_id_, "token", {{"delta", delta}});
    ++tokens;
    host_.pause(delay_ms);
    // This also runs after the last token, so a cancel at that point still ends the turn as
    // cancelled, not done.
    if (end_if_cancelled()) return std::nullopt;
  }
  return tokens;
}

// Usage counts roughly four prompt bytes to a token; elapsed time is cut to tenths of a second.
void ScriptedTurn::finish(std::size_t tokens) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The added 1 keeps the count above zero for an empty prompt. A 10-byte prompt gives 10 / 4 + 1
  // = 3, and with 20 reply tokens the total is 23. An elapsed time of 1.27 s is cut to 12 tenths,
  // sent as 1.2.
  const int prompt_tokens = static_cast<int>(prompt_.size() / 4 + 1);
  const Json usage = {{"promptTokens", prompt_tokens},
                      {"completionTokens", tokens},
                      {"totalTokens", static_cast<int>(prompt_.size() / 4 + 1 + tokens)},
                      {"elapsedS", static_cast<double>(static_cast<int>(elapsed * 10)) / 10}};
  host_.emit(task_id_, "usage", usage);
  set_phase("done", {{"usage", usage}});
}

// Stores the phase on the turn, then sends it with the fields of extra, which has to be a JSON
// object. A terminal phase also gets its end time and a "terminal" flag in the event. Usage is
// saved on the turn when extra carries it.
void ScriptedTurn::set_phase(const std::string& phase, Json extra) {
  host_.with_turn(task_id_, turn_id_, [&](Task&, Turn& turn) {
    turn.phase = phase;
    if (is_terminal(phase)) turn.ended_at = now_iso();
    if (extra.contains("usage")) turn.usage = extra["usage"];
  });
  extra["phase"] = phase;
  if (is_terminal(phase)) extra["terminal"] = true;
  host_.emit(task_id_, "phase", extra);
}

// Sets the "cancelled" phase itself, so a caller that gets true must stop and not set another one.
bool ScriptedTurn::end_if_cancelled() {
  if (!host_.turn_cancelled(task_id_, turn_id_)) return false;
  set_phase("cancelled");
  return true;
}

void ScriptedTurn::add_tool_call(const Json& call) {
  host_.with_turn(task_id_, turn_id_, [&](Task&, Turn& turn) { turn.tool_calls.push_back(call); });
  host_.emit(task_id_, "tool_result", call);
}

void ScriptedTurn::append_output(const std::string& delta) {
  host_.with_turn(task_id_, turn_id_, [&](Task&, Turn& turn) { turn.output += delta; });
}

// Grants are kept on the task, not the turn, so one given with "allow_session" also holds for the
// task's later turns.
bool ScriptedTurn::has_grant(const std::string& tool) {
  bool granted = false;
  host_.with_turn(task_id_, turn_id_, [&](Task& task, Turn&) {
    granted = std::find(task.standing_grants.begin(), task.standing_grants.end(), tool) != task.standing_grants.end();
  });
  return granted;
}

void ScriptedTurn::add_grant(const std::string& tool) {
  // No check for duplicates here: call_tool() gets this far only after has_grant() has said no.
  host_.with_turn(task_id_, turn_id_, [&](Task& task, Turn&) { task.standing_grants.push_back(tool); });
}

}  // namespace work_host
