/*
 * Turns a failure into the sentence the user sees: fixed wording for timeouts and unreachable
 * hosts, stored text otherwise.
 */
#include "api/service_error.h"

namespace orv::api {

std::string ServiceError::display_text() const {
  switch (kind_) {
    case Kind::TimedOut: return std::string(failure_text(ApiFailure::TimedOut));
    case Kind::Unreachable: return std::string(failure_text(ApiFailure::Unreachable));
    case Kind::Text:
    case Kind::Status: return text_;
  }
  return text_;
}

}  // namespace orv::api
