// How a Work lane command fails: something of the host side under it, or of the task selection
// and the commands themselves. Texts are read in one place each.
#pragma once

#include <string_view>
#include <variant>

#include "local_host/failure.h"

namespace orv::local {

enum class LaneFailure {
  NotWorkHost,           // the endpoint answers but is not a Work host
  UnsupportedRecord,     // health, workspace or the task list has the wrong shape
  DifferentTask,         // an opened task's answer is another task or the wrong shape
  Replaced,              // a newer open came in while this one waited for the host
  SelectionUnavailable,  // the selection lock is unusable
  ApprovalsUnavailable,  // the approvals lock is unusable
  ReloadBeforeDeciding,  // the decision is for another task or epoch, or the stream is not attached
  NotPending,            // the approval was not announced or is already decided
  StaleStream,           // a subscribe for a selection that is gone
  ReaderDidNotStart,     // no stream thread could be started
};

std::string_view failure_text(LaneFailure failure);

using Failure = std::variant<local_host::HostFailure, LaneFailure>;
std::string_view failure_text(const Failure& failure);

}  // namespace orv::local
