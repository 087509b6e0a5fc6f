// What a task's event stream shares with the rest of the Work lane.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/sync.h"
#include "local_host/work_config.h"

namespace orv::local_stream {

// Approval request ids (canonical text) now awaiting a decision.
using Approvals = Poisonable<std::set<std::string>>;

// Whether an emitter still wants the event it is handing over: the page may be far behind, and a
// stream that ended meanwhile gives up instead of waiting for room.
using StillWanted = std::function<bool()>;
// Pushes a named event to the page, its payload already written as JSON text (an event is written
// once, where it is taken in).
using EventEmitter = std::function<void(std::string_view name, std::string payload_json, const StillWanted& wanted)>;

// Waits between reconnects; returns false when the wake-up sender is gone. Tests replace it.
using ReconnectWait = std::function<bool(WakeReceiver& wake, std::chrono::milliseconds delay)>;

// Everything a stream thread is handed when a selection subscribes.
struct StreamInputs {
  std::shared_ptr<const local_host::WorkConfig> config;
  std::string task_id;  // canonical
  std::uint64_t epoch = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> attached;
  std::shared_ptr<Approvals> approvals;
  std::shared_ptr<const std::atomic<std::uint64_t>> counter;
  WakeReceiver wake;
  EventEmitter emit;
  ReconnectWait wait;  // empty: wait on the wake-up channel
};

}  // namespace orv::local_stream
