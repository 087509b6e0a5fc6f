/*
 * Maps each transport or configuration failure to one fixed sentence for the user. The switch has
 * no default, so a compiler can warn when a new enumerator lacks its text. The returned views
 * point at string literals and stay valid for the whole run.
 */
#include "api/failure.h"

namespace orv::api {

std::string_view failure_text(ApiFailure failure) {
  switch (failure) {
    case ApiFailure::UntrustedEndpoint: return "Untrusted endpoint.";
    case ApiFailure::SignInUnavailable: return "Sign-in is unavailable. Check your connection and retry.";
    case ApiFailure::RequestNotPrepared: return "The request could not be prepared.";
    case ApiFailure::RequestTooLarge: return "The request is too large.";
    case ApiFailure::UnexpectedResponse: return "The service returned an unexpected response.";
    case ApiFailure::ResponseTooLarge: return "The service response is too large.";
    case ApiFailure::ResponseNotVerified:
      return "The service response could not be verified. Update the app or retry later.";
    case ApiFailure::ContractExceeded: return "The response exceeded its contract.";
    case ApiFailure::Redirect:
      return "The service tried to redirect this secure request. Update the app or retry later.";
    // An exchange that broke on an open connection may already have delivered the request, so the
    // text warns against simply sending again.
    case ApiFailure::TimedOut:
      return "The connection timed out. A sent message may still be running. Check the conversation before sending "
             "again.";
    case ApiFailure::Unreachable: return "Unable to connect securely. Check your internet connection and retry.";
    case ApiFailure::UnsupportedResponse: return "The service returned an unsupported response.";
    case ApiFailure::ConfigMismatch: return "The app configuration does not match this service.";
    case ApiFailure::InvalidPublicKey: return "Invalid public authentication configuration.";
    case ApiFailure::NotPublicKey: return "Only a public authentication key is accepted.";
  }
  // Reached only by a value outside the enumerators; it gives the same text as UnexpectedResponse.
  return "The service returned an unexpected response.";
}

}  // namespace orv::api
