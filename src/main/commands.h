// The command table: names, argument keys and types, and the execution frame every call goes
// through (start-up problem, controller lock, bodies that do not finish).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "controller/controller.h"
#include "shell/bridge.h"

namespace orv::app {

inline constexpr std::string_view kMainLabel = "main";

// The only capability: the page in `main` may call the seven Work lane commands and listen.
shell::Capability workbench_capability();

// The seventeen command names, direct service side first.
const std::vector<std::string>& command_names();
bool is_direct_command(std::string_view name);

// A direct body runs on the controller while its lock is held.
using DirectBody = std::function<shell::Outcome(controller::Controller&, const json::Json& args)>;

class EventSink;

// The direct side's bodies, each on the controller; `send` pushes its reply fragments to `sink`.
std::map<std::string, DirectBody> direct_bodies(std::shared_ptr<EventSink> sink);

// The bridge's command handler. `direct_bodies` supplies the direct side's bodies by name;
// a command without one has no body yet.
shell::CommandHandler make_command_handler(std::map<std::string, DirectBody> direct_bodies = {});

}  // namespace orv::app
