// Every way the Work host side of the lane can fail: its configuration, the host's token, a
// request and its answer, and the checks of what the user asks for. One list, one text each.
#pragma once

#include <string_view>

namespace orv::local_host {

enum class HostFailure {
  // Where the host is and where its token lives.
  NoAppData,            // no application data folder to find the configuration in
  NotAbsolute,          // a configured path is relative
  ShareOrDevice,        // a configured path names a network share or a device
  ConfigUnreadable,     // the configuration file exists (or was named) but cannot be opened
  ConfigInvalid,        // the configuration file is not the expected JSON
  EndpointUnparsable,   // the endpoint is not a URL at all
  EndpointNotLoopback,  // the endpoint is a URL but not a bare numeric loopback HTTP origin
  // Reading a local file or an answer.
  ReadFailed,
  TooLarge,
  // The host's token and one request.
  TokenUnavailable,
  TokenInvalid,
  RouteInvalid,
  Offline,            // no answer at all
  UnsupportedFormat,  // an answer that is not JSON by its type
  InvalidJson,
  // The host's status for a request.
  Redirect,       // 3xx
  RejectedInput,  // 400, 413, 422
  RefusedAuth,    // 401, 403
  Gone,           // 404
  Conflict,       // 409
  Unconfirmed,    // any other status
  // What the user asked for.
  InvalidTask,
  BadTitle,
  BadPrompt,
  BadPreset,
  BadSampling,
};

std::string_view failure_text(HostFailure failure);

// The failure a status other than 2xx stands for.
HostFailure status_failure(int status);

}  // namespace orv::local_host
