// Lets tests compare a failure with the user's exact sentence (EXPECT_EQ(r.error(), "...")) and
// print it when an assertion fails.
#pragma once

#include <ostream>
#include <string_view>

#include "local/failure.h"
#include "local_host/failure.h"
#include "local_stream/failure.h"

namespace orv::local_host {
inline bool operator==(HostFailure failure, std::string_view text) { return failure_text(failure) == text; }
inline std::ostream& operator<<(std::ostream& out, HostFailure failure) { return out << failure_text(failure); }
}  // namespace orv::local_host

namespace orv::local {
inline bool operator==(const Failure& failure, std::string_view text) { return failure_text(failure) == text; }
inline std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure_text(failure); }
inline std::ostream& operator<<(std::ostream& out, LaneFailure failure) { return out << failure_text(failure); }
}  // namespace orv::local

namespace orv::local_stream {
inline bool operator==(StreamFailure failure, std::string_view text) { return failure_text(failure) == text; }
inline std::ostream& operator<<(std::ostream& out, StreamFailure failure) { return out << failure_text(failure); }
}  // namespace orv::local_stream
