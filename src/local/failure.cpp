/*
 * Maps the lane's own failures to fixed texts and sends either kind of failure to the overload
 * that knows it.
 */
#include "local/failure.h"

namespace orv::local {

std::string_view failure_text(LaneFailure failure) {
  switch (failure) {
    case LaneFailure::NotWorkHost: return "The configured port is not an Orvessa Work host.";
    case LaneFailure::UnsupportedRecord:
      return "The local host returned an unsupported health, workspace, or task record.";
    case LaneFailure::DifferentTask: return "The host returned a different or invalid task.";
    case LaneFailure::Replaced: return "A newer task selection replaced this request.";
    case LaneFailure::SelectionUnavailable: return "The task selection is unavailable.";
    case LaneFailure::ApprovalsUnavailable: return "Approval state is unavailable.";
    case LaneFailure::ReloadBeforeDeciding: return "Reload the current task before deciding an approval.";
    case LaneFailure::NotPending: return "That approval is no longer pending in the current task.";
    case LaneFailure::StaleStream: return "That stream belongs to a previous task selection.";
    case LaneFailure::ReaderDidNotStart: return "The local event reader could not start.";
  }
  // Reached only by a value outside the enum; without a default label the compiler can warn about
  // an enumerator that has no text.
  return "The task selection is unavailable.";
}

std::string_view failure_text(const Failure& failure) {
  // A HostFailure finds local_host's own overload through its argument's namespace, so one lambda
  // serves both kinds.
  return std::visit([](auto f) -> std::string_view { return failure_text(f); }, failure);
}

}  // namespace orv::local
