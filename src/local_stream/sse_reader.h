// Cuts a server-sent events body into lines and events, within fixed bounds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "local_stream/failure.h"

namespace orv::local_stream {

class SseReader {
 public:
  static constexpr std::size_t kMaxLine = 2097152;   // with its LF
  static constexpr std::size_t kMaxEvent = 2097152;  // the data of one event

  enum class Step { Continue, Stop };

  struct Handlers {
    // Called before each line is taken; Stop ends reading at once (nothing more is reported).
    std::function<Step()> before_line;
    // The ": attached" line.
    std::function<Step()> on_attached;
    // One complete event's data text.
    std::function<Step(std::string_view data)> on_event;
    // A fatal problem; reading ends.
    std::function<void(StreamFailure failure)> on_fatal;
  };

  explicit SseReader(Handlers handlers) : h_(std::move(handlers)) {}

  // Feeds body bytes; false once reading has ended (stopped or fatal).
  bool feed(std::string_view bytes);
  // The body ended: a last line without LF still counts as a line.
  bool finish();
  // A new connection: the partial line and the event being assembled are dropped.
  void reset();

 private:
  bool line(std::string_view text);  // text includes its LF when it had one

  Handlers h_;
  std::string partial_;
  std::string data_;
  bool ended_ = false;
};

}  // namespace orv::local_stream
