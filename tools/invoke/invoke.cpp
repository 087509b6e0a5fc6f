// orvessa-invoke: drives Orvessa's command table from a terminal.
//
// It builds the application state exactly as the program's start-up does (same environment),
// then reads JSON lines on standard input and writes JSON lines on standard output:
//   {"invoke": "<command>", "args": {...}}          -> {"result": ...} or {"error": "<text>"}
//   {"wait_ms": N}                                   waits, printing events meanwhile
//   {"wait_for": "<event>", "timeout_ms": N, "match": {...}}
//                                                    waits for an event of that name (whose payload
//                                                    has the members in "match") not waited for
//                                                    before; prints {"timeout": "<event>"} if none
// Every event emitted meanwhile is printed as {"event": "<name>", "payload": ...}.
// Options: --window LABEL (default main), --origin local|remote (default local),
//          --grant PERMISSION (repeatable; adds it for this run only).
// Like the program, it holds the application data folder while it runs: when another process
// (the program or another orvessa-invoke) holds it, it says so and ends with status 3.
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "main/app_state.h"
#include "main/commands.h"
#include "main/single_instance.h"
#include "platform/app_data.h"
#include "shell/bridge.h"

using orv::json::Json;

namespace {

class Output {
 public:
  void line(const Json& value) { write(orv::json::dump(value)); }

  // A command's result exactly as the bridge answered it: the text is printed, never parsed and
  // written again, so a fixed member order stays as it is.
  void result(const std::string& result_json) { write("{\"result\":" + result_json + "}"); }

  void event(std::string_view name, const std::string& payload_text) {
    auto payload = orv::json::parse(payload_text);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      write_locked("{\"event\":" + orv::json::dump(Json(std::string(name))) + ",\"payload\":" + payload_text + "}");
      events_.push_back({std::string(name), payload ? *payload : Json(), false});
    }
    cv_.notify_all();
  }

  // Waits for an event not consumed yet whose name matches and whose payload has `match`'s members.
  bool wait_for(const std::string& name, const Json& match, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = [&] {
      for (auto& e : events_) {
        if (e.consumed || e.name != name) continue;
        bool ok = true;
        if (match.is_object())
          for (const auto& [k, v] : match.items()) ok = ok && e.payload.is_object() && e.payload.value(k, Json()) == v;
        if (ok) {
          e.consumed = true;
          return true;
        }
      }
      return false;
    };
    return cv_.wait_for(lock, timeout, found);
  }

 private:
  void write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_locked(text);
  }
  void write_locked(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  struct Seen {
    std::string name;
    Json payload;
    bool consumed;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> events_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string window(orv::app::kMainLabel);
  bool local = true;
  std::vector<std::string> grants;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--window" || a == "--origin" || a == "--grant") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--window") window = v;
      if (a == "--origin") local = v != "remote";
      if (a == "--grant") grants.push_back(v);
    } else {
      std::cerr << "usage: orvessa-invoke [--window LABEL] [--origin local|remote] [--grant PERMISSION]...\n";
      return 2;
    }
  }

  // The folder is this process's alone while it runs, as it is the program's: two processes would
  // each rewrite the encrypted items over what the other recorded.
  std::unique_ptr<orv::app::SingleInstance> instance;
  if (const auto folder = orv::platform::app_data_folder()) {
    auto [outcome, claimed] = orv::app::SingleInstance::claim(*folder, orv::app::SingleInstance::Role::Tool);
    if (outcome != orv::app::SingleInstance::Outcome::First) {
      std::fprintf(stderr, "%s\n", orv::app::kFolderBusy);
      return 3;
    }
    instance = std::move(claimed);
  }

  Output out;
  auto states = std::make_shared<shell::StateRegistry>();
  states->manage(orv::app::build_app());
  auto sink = std::make_shared<orv::app::EventSink>();
  sink->connect([&out](std::string_view name, std::string payload, orv::app::EventSink::Deadline,
                       const orv::app::EventSink::Wanted&) { out.event(name, payload); });
  states->manage(orv::app::build_local_app(sink));

  shell::Capability capability = orv::app::workbench_capability();
  for (auto& g : grants) capability.permissions.push_back(g);
  const shell::Bridge bridge(orv::app::command_names(), orv::app::make_command_handler(orv::app::direct_bodies(sink)),
                             {capability}, states, std::make_shared<orv::BlockingPool>());
  const shell::Caller caller{window, local};

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto request = orv::json::parse(line);
    if (!request || !request->is_object()) {
      out.line({{"error", "Each line must be one JSON object."}});
      continue;
    }
    if (const auto command = orv::json::string_member(*request, "invoke")) {
      std::promise<shell::Outcome> done;
      const Json* args = orv::json::member(*request, "args");
      bridge.invoke(caller, std::string(*command), args ? *args : Json::object(),
                    [&done](shell::Outcome outcome) { done.set_value(std::move(outcome)); });
      const shell::Outcome outcome = done.get_future().get();
      if (outcome) {
        out.result(*outcome);
      } else {
        out.line({{"error", outcome.error()}});
      }
    } else if (const Json* ms = orv::json::member(*request, "wait_ms"); ms && ms->is_number()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms->get<long>()));
    } else if (const auto name = orv::json::string_member(*request, "wait_for")) {
      const long timeout = request->value("timeout_ms", 10000L);
      const Json match = request->value("match", Json());
      if (!out.wait_for(std::string(*name), match, std::chrono::milliseconds(timeout)))
        out.line({{"timeout", std::string(*name)}});
    } else {
      out.line({{"error", "Unknown request."}});
    }
  }
  std::fflush(stdout);
  instance.reset();  // lets go of the folder, and removes its lock file
  // Stream threads may still be reading; they end with the process.
  std::_Exit(0);
}
