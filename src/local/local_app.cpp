/*
 * Opens and ends the one selected task that the Work lane shares through LocalState. Opening takes
 * a fresh epoch from the counter, detaches the old selection, asks the host for the task without
 * holding the slot lock, checks the answer and then stores the new selection under that lock. The
 * epoch ties these steps together: an open whose number is no longer the latest gives up instead
 * of overwriting a newer one.
 */
#include "local/local_app.h"

#include "local_host/host_client.h"
#include "local_host/records.h"

namespace orv::local {
namespace {

using local_host::HostFailure;

std::unexpected<Failure> fail(LaneFailure failure) { return std::unexpected(Failure(failure)); }

// Both the session and each turn must carry the requested id, so an answer about another task is
// refused. An empty `turns` array passes.
bool is_task_answer(const json::Json& answer, const std::string& task_id) {
  const json::Json* session = json::member(answer, "session");
  if (session == nullptr || json::string_member(*session, "id") != task_id) return false;
  if (!local_host::check_task_summary(*session)) return false;
  const json::Json* turns = json::member(answer, "turns");
  if (turns == nullptr || !turns->is_array()) return false;
  for (const auto& turn : *turns)
    if (!local_host::check_turn(turn, task_id)) return false;
  return true;
}

}  // namespace

LocalState::LocalState(std::expected<WorkConfig, HostFailure> outcome, local_stream::EventEmitter emit_fn,
                       StreamStarter starter)
    : config(outcome ? std::expected<std::shared_ptr<const WorkConfig>, HostFailure>(
                           std::make_shared<const WorkConfig>(std::move(*outcome)))
                     : std::unexpected(outcome.error())),
      emit(std::move(emit_fn)),
      start_stream(std::move(starter)) {}

LocalApp make_local_app(std::expected<WorkConfig, HostFailure> outcome, local_stream::EventEmitter emit,
                        StreamStarter start_stream) {
  return std::make_shared<LocalState>(std::move(outcome), std::move(emit), std::move(start_stream));
}

std::expected<void, Failure> detach_selection(const LocalApp& app, std::optional<std::uint64_t> epoch) {
  std::optional<TaskSelection> ended;
  {
    auto slot = app->slot.lock();
    if (!slot) return fail(LaneFailure::SelectionUnavailable);
    auto& current = **slot;
    // An epoch that no longer matches leaves the newer selection alone and still counts as
    // success, as does an empty slot.
    if (current && (!epoch || current->epoch == *epoch)) {
      ended = std::move(current);
      // Moving from an optional leaves it engaged, so this reset is what empties the slot.
      current.reset();
      ended->stop->exchange(true);
      ended->attached->exchange(false);
      if (ended->wake) ended->wake->drop();
    }
  }
  return {};
}

std::expected<json::Json, Failure> open_task(const LocalApp& app, const std::string& task_id) {
  const std::uint64_t epoch = app->counter->fetch_add(1) + 1;
  if (auto detached = detach_selection(app, std::nullopt); !detached) return std::unexpected(detached.error());
  if (!app->config) return std::unexpected(app->config.error());

  auto answer = local_host::host_request(**app->config, "GET", "/sessions/" + task_id, std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  if (!is_task_answer(*answer, task_id)) return fail(LaneFailure::DifferentTask);

  auto slot = app->slot.lock();
  if (!slot) return fail(LaneFailure::SelectionUnavailable);
  // Compared under the slot lock: with epoch 5 and the counter already at 6, this open stops. A
  // newer open that raises the counter after this check must still take the lock to detach, so it
  // ends the selection stored here.
  if (app->counter->load() != epoch) return fail(LaneFailure::Replaced);
  TaskSelection selection;
  selection.task_id = task_id;
  selection.epoch = epoch;
  **slot = std::move(selection);
  (*answer)["epoch"] = epoch;
  (*answer)["after_seq"] = 0;
  return std::move(*answer);
}

}  // namespace orv::local
