// The failure of every request and operation of the direct service side. Its display text is
// what the user is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/failure.h"

namespace orv::api {

class ServiceError {
 public:
  enum class Kind { Text, TimedOut, Unreachable, Status };

  // A finished user-facing sentence.
  static ServiceError text(std::string_view text) { return ServiceError(Kind::Text, std::string(text), 0); }
  static ServiceError text(ApiFailure failure) { return text(failure_text(failure)); }
  static ServiceError timed_out() { return ServiceError(Kind::TimedOut, {}, 0); }
  static ServiceError unreachable() { return ServiceError(Kind::Unreachable, {}, 0); }
  // A refusal by status, with its finished text.
  static ServiceError status(std::string text, std::uint16_t status) {
    return ServiceError(Kind::Status, std::move(text), status);
  }

  Kind kind() const { return kind_; }
  // The HTTP status of a Status failure; 0 for the others.
  std::uint16_t http_status() const { return status_; }
  std::string display_text() const;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;

 private:
  ServiceError(Kind kind, std::string text, std::uint16_t status)
      : kind_(kind), text_(std::move(text)), status_(status) {}
  Kind kind_;
  std::string text_;
  std::uint16_t status_;
};

}  // namespace orv::api
