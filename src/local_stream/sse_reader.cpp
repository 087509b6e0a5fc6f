/*
 * Assembles body chunks of any size into lines, and `data:` lines into events that a blank line
 * hands to the handlers. `feed` keeps an unfinished line in `partial_`, `line` gathers data in
 * `data_`, and once `ended_` is set both `feed` and `finish` refuse further work.
 */
#include "local_stream/sse_reader.h"

#include "base/text.h"

namespace orv::local_stream {

void SseReader::reset() {
  partial_.clear();
  data_.clear();
  ended_ = false;
}

bool SseReader::feed(std::string_view bytes) {
  // A line that cannot fit is fatal as soon as that is known, without waiting for its end.
  const auto too_long = [this] {
    if (h_.before_line() != Step::Stop) h_.on_fatal(StreamFailure::LineTooLong);
    ended_ = true;
    return false;
  };
  // The chunks "data: {" and "}\n\n" give the line "data: {}\n" and then a blank line, which
  // delivers the event "{}\n".
  while (!ended_ && !bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1);
    // Tested before appending, so `partial_` never grows beyond `kMaxLine`.
    if (partial_.size() + piece.size() > kMaxLine) return too_long();
    bytes.remove_prefix(piece.size());
    if (lf == std::string_view::npos) {
      partial_.append(piece);
      return true;
    }
    if (partial_.empty()) {
      if (!line(piece)) return false;
    } else {
      partial_.append(piece);
      const std::string whole = std::move(partial_);
      partial_.clear();
      if (!line(whole)) return false;
    }
  }
  return !ended_;
}

bool SseReader::finish() {
  if (ended_) return false;
  if (partial_.empty()) return true;
  const std::string last = std::move(partial_);
  partial_.clear();
  return line(last);
}

bool SseReader::line(std::string_view text) {
  if (h_.before_line() == Step::Stop) return ended_ = true, false;
  if (text.size() > kMaxLine) {
    h_.on_fatal(StreamFailure::LineTooLong);
    return ended_ = true, false;
  }
  if (!text::is_valid_utf8(text)) {
    h_.on_fatal(StreamFailure::InvalidText);
    return ended_ = true, false;
  }
  // The host says the stream is live; the line is otherwise a comment.
  if (text::trim_white_space_end(text) == ": attached" && h_.on_attached() == Step::Stop) return ended_ = true, false;

  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) {
    // Blank lines with no data before them, such as those after a comment, produce no event.
    if (data_.empty()) return true;
    const std::string event = std::move(data_);
    data_.clear();
    if (h_.on_event(event) == Step::Stop) return ended_ = true, false;
    return true;
  }
  // Other fields and comments are ignored; the sequence number comes from the JSON, not from an
  // `id:` line.
  if (text.starts_with("data:")) {
    std::string_view value = text.substr(5);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (data_.size() + value.size() > kMaxEvent) {
      h_.on_fatal(StreamFailure::EventTooLarge);
      return ended_ = true, false;
    }
    // Several data lines are joined by LF, and the last one keeps its LF in the delivered text.
    data_.append(value);
    data_.push_back('\n');
  }
  return true;
}

}  // namespace orv::local_stream
