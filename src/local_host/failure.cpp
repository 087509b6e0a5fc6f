/*
 * Turns each failure of the host side into a sentence addressed to the user, and an HTTP status
 * into one of those failures. The two meet in a refused request: host_request maps the status with
 * status_failure, and failure_text can then word the result. Neither function keeps state.
 */
#include "local_host/failure.h"

namespace orv::local_host {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new failure without a text. The returned views refer to string literals and stay valid for the
// whole run.
std::string_view failure_text(HostFailure failure) {
  switch (failure) {
    case HostFailure::NoAppData: return "The local application data directory is unavailable.";
    case HostFailure::NotAbsolute: return "The Work configuration and state directory must use absolute local paths.";
    case HostFailure::ShareOrDevice:
      return "Network shares and device paths are not allowed for local Work configuration or credentials.";
    case HostFailure::ConfigUnreadable: return "The native local-work configuration could not be read.";
    case HostFailure::ConfigInvalid: return "The native local-work configuration is invalid.";
    case HostFailure::EndpointUnparsable: return "The Work endpoint must be a numeric loopback HTTP URL.";
    case HostFailure::EndpointNotLoopback:
      return "Only a numeric loopback HTTP origin without credentials, a path, or a query is allowed.";
    case HostFailure::ReadFailed:
      return "The local response could not be read. Check task history before retrying a send.";
    case HostFailure::TooLarge: return "The local response exceeded the supported size.";
    case HostFailure::TokenUnavailable:
      return "The local host token is unavailable. Start the Work host with the same state directory, then reconnect.";
    case HostFailure::TokenInvalid: return "The local host token file is invalid.";
    case HostFailure::RouteInvalid: return "The local route is invalid.";
    // host_request gives this when no response head arrived. The host may have taken the request
    // by then, hence the advice to look at the history first.
    case HostFailure::Offline:
      return "The local Work host is offline or timed out. A submitted task may still be running; check history before "
             "sending again.";
    case HostFailure::UnsupportedFormat: return "The local host returned an unsupported response format.";
    case HostFailure::InvalidJson: return "The local host returned invalid JSON.";
    case HostFailure::Redirect: return "The local host tried to redirect a private request. Redirects are blocked.";
    case HostFailure::RejectedInput: return "The host rejected this task input. Review the request before retrying.";
    case HostFailure::RefusedAuth:
      return "The local host refused authentication. Check its state directory and reconnect.";
    case HostFailure::Gone: return "That task or approval is no longer available. Reload the task before acting.";
    case HostFailure::Conflict:
      return "The host could not accept this action in the current task state. Reload the task before retrying.";
    case HostFailure::Unconfirmed:
      return "The local host could not confirm this action. Check task history before retrying.";
    case HostFailure::InvalidTask: return "Select a valid local task.";
    // The sizes in this text and the next repeat the limits in input_checks.cpp (256 bytes, and
    // 262144 = 256 * 1024 bytes) and have to change with them.
    case HostFailure::BadTitle: return "Enter a task title of at most 256 bytes.";
    case HostFailure::BadPrompt: return "Enter a task of at most 256 KB.";
    case HostFailure::BadPreset: return "Select a valid sampling preset.";
    case HostFailure::BadSampling: return "The sampling settings are invalid or too large.";
  }
  // Reached only by a value outside the enumeration, which gets the same text as Unconfirmed.
  return "The local host could not confirm this action. Check task history before retrying.";
}

HostFailure status_failure(int status) {
  if (status >= 300 && status <= 399) return HostFailure::Redirect;
  switch (status) {
    case 400:
    case 413:
    case 422: return HostFailure::RejectedInput;
    case 401:
    case 403: return HostFailure::RefusedAuth;
    case 404: return HostFailure::Gone;
    case 409: return HostFailure::Conflict;
    // Takes whatever is left, such as 500, or 503 when the caller of host_request did not allow
    // it.
    default: return HostFailure::Unconfirmed;
  }
}

}  // namespace orv::local_host
