// The scripted engine: it plays a turn in place of a model, so the demo and the tests get
// the same events every time. Words in the prompt, in any letter case, choose what it does.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "tools.h"

namespace work_host {

// What a prompt asks for.
struct Script {
  bool fail = false;            // "fail" | "error": the turn ends with an error event
  std::vector<ToolStep> tools;  // "list", "read NAME", "search WORD", "write" | "edit", "run" | "test" | "command"
  bool long_reply = false;      // "long": a 60-line reply
  bool slow = false;            // "slow": tokens at least 150 ms apart, so the turn can be stopped
};

Script choose_script(const std::string& prompt, const std::filesystem::path& workspace);
std::string compose_reply(const std::string& prompt, const Script& script);

// Plays one turn of a task. Every step is recorded on the turn and sent as events.
class ScriptedTurn {
 public:
  ScriptedTurn(Host& host, std::string task_id, std::string turn_id);
  void play();

 private:
  bool start();
  void fail();
  bool call_tool(const ToolStep& step);
  std::optional<std::string> ask_approval(const ToolStep& step);
  void record_denied(const std::string& call_id, const ToolStep& step);
  bool run_approved_tool(const std::string& call_id, const ToolStep& step);
  std::optional<std::size_t> stream_reply(const std::string& reply, int delay_ms);
  void finish(std::size_t tokens);

  // Turn state; each change is made under the host's lock.
  void set_phase(const std::string& phase, Json extra = Json::object());
  bool end_if_cancelled();
  void add_tool_call(const Json& call);
  void append_output(const std::string& delta);
  bool has_grant(const std::string& tool);
  void add_grant(const std::string& tool);

  Host& host_;
  const std::string task_id_;
  const std::string turn_id_;
  std::string prompt_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace work_host
