// The thread that follows one subscribed task's event stream.
#pragma once

#include <chrono>
#include <string_view>

#include "local_stream/stream_types.h"

namespace orv::local_stream {

// The body of the "orvessa-work-stream" thread. Ends by itself.
void run_event_stream(StreamInputs inputs);

// Starts run_event_stream on a new named thread that nobody joins; false when no thread
// could be started.
bool start_event_stream(StreamInputs inputs);

// The wait before reconnect attempt `attempt` (1-based): 0.5 s per attempt, at most 2.5 s.
std::chrono::milliseconds reconnect_delay(int attempt);

}  // namespace orv::local_stream
