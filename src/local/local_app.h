// The Work lane's managed state: the configuration outcome and the task selection.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/sync.h"
#include "local/failure.h"
#include "local_host/work_config.h"
#include "local_stream/stream_types.h"

namespace orv::local {

// The selected task. At most one exists; everything in it belongs to its epoch.
struct TaskSelection {
  std::string task_id;  // canonical
  std::uint64_t epoch = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> attached = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<local_stream::Approvals> approvals = std::make_shared<local_stream::Approvals>();
  std::optional<WakeSender> wake;  // present once a stream was started
};

// Starts the stream thread for a subscribed selection; false when no thread could be started.
using StreamStarter = std::function<bool(local_stream::StreamInputs)>;

using local_host::WorkConfig;

struct LocalState {
  LocalState(std::expected<WorkConfig, local_host::HostFailure> outcome, local_stream::EventEmitter emit,
             StreamStarter start_stream);

  std::expected<std::shared_ptr<const WorkConfig>, local_host::HostFailure> config;  // read-only after start
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  Poisonable<std::optional<TaskSelection>> slot;
  local_stream::EventEmitter emit;
  StreamStarter start_stream;
  local_stream::ReconnectWait reconnect_wait;  // for tests; empty in the program
};

// The shared handle every Work lane body receives.
using LocalApp = std::shared_ptr<LocalState>;

LocalApp make_local_app(std::expected<WorkConfig, local_host::HostFailure> outcome, local_stream::EventEmitter emit,
                        StreamStarter start_stream);

// Opens a task (canonical id): raises the counter, ends the old selection, fetches and checks the
// task and installs the new selection if no newer open came in meanwhile.
std::expected<json::Json, Failure> open_task(const LocalApp& app, const std::string& task_id);

// Ends the selection, or only the one of `epoch` when given.
std::expected<void, Failure> detach_selection(const LocalApp& app, std::optional<std::uint64_t> epoch);

}  // namespace orv::local
