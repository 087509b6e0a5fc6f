// Which page the chat window shows: a direct endpoint on this computer when one answers, else the
// maker's web page.
#pragma once

#include <string>

namespace orv::app {

struct EndpointChoice {
  std::string url;  // ends with "/"
  bool direct = false;
};

// Tries "http://127.0.0.1:19141/" and then ORVESSA_DIRECT_URL; the first whose
// "api/direct/health" answers exactly 200 within 1.5 s wins, else the web origin.
EndpointChoice probe_direct_endpoint();

}  // namespace orv::app
