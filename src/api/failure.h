// The fixed sentences of the transport and the fetched configuration. A failure becomes its text
// only when it leaves as a ServiceError.
#pragma once

#include <string_view>

namespace orv::api {

enum class ApiFailure {
  // Transport
  UntrustedEndpoint,    // a URL outside the allow-list, or one that does not parse
  SignInUnavailable,    // an authentication request before a public key is installed
  RequestNotPrepared,   // a body that cannot be serialized, or a header that would break
  RequestTooLarge,      // a serialized body over 128 KiB
  UnexpectedResponse,   // a success answer that is not JSON by its type, or not UTF-8
  ResponseTooLarge,     // a success body over 4 MiB
  ResponseNotVerified,  // a success body that is not JSON
  ContractExceeded,     // a member missing, of the wrong type or too long
  Redirect,             // any 3xx
  TimedOut,             // an exchange on an open connection failed or passed its deadline
  Unreachable,          // no connection, no secure handshake, or no well-formed answer
  // Configuration document
  UnsupportedResponse,  // wrong shape or schema
  ConfigMismatch,       // a document meant for another deployment
  InvalidPublicKey,     // too short, a line feed or control character, or a secret key
  NotPublicKey,         // no public form
};

std::string_view failure_text(ApiFailure failure);

}  // namespace orv::api
