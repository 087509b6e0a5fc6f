// The server-sent events reader, differential: the body fed in pieces of fuzzer-chosen sizes gives
// exactly the calls and the ending it gives fed whole, and again after a reset.
#include "local_stream/sse_reader.h"
#include "fuzz_support.h"

namespace {

using orv::local_stream::SseReader;
using orv::local_stream::StreamFailure;

struct Outcome {
  std::vector<std::string> calls;
  bool finished = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Records every call; the handler call numbered `stop_at` (from 1; 0 for none) answers Stop.
class Recorder {
 public:
  explicit Recorder(unsigned stop_at) : stop_at_(stop_at) {}

  SseReader::Handlers handlers() {
    return {
        .before_line = [this] { return record("line"); },
        .on_attached = [this] { return record("attached"); },
        .on_event = [this](std::string_view data) { return record("event " + std::string(data)); },
        .on_fatal = [this](StreamFailure f) { out.calls.push_back("fatal " + std::to_string(static_cast<int>(f))); },
    };
  }

  Outcome out;

 private:
  SseReader::Step record(std::string call) {
    out.calls.push_back(std::move(call));
    return ++count_ == stop_at_ ? SseReader::Step::Stop : SseReader::Step::Continue;
  }
  unsigned stop_at_;
  unsigned count_ = 0;
};

// As the stream does: feeding stops at the first false, and the end of the body is reported.
void read(SseReader& reader, Recorder& recorder, const std::string& body, const std::vector<std::size_t>& sizes) {
  std::size_t at = 0;
  bool going = true;
  for (std::size_t i = 0; going && at < body.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], body.size() - at);
    going = reader.feed(std::string_view(body).substr(at, n));
    at += n;
  }
  recorder.out.finished = going && reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Pieces in = fuzz::split_pieces(fuzz::text(data, size));
  const unsigned stop_at = in.options % 32;

  Recorder whole_calls(stop_at);
  SseReader whole(whole_calls.handlers());
  read(whole, whole_calls, in.body, {in.body.size() + 1});

  Recorder piece_calls(stop_at);
  SseReader pieces(piece_calls.handlers());
  read(pieces, piece_calls, in.body, in.sizes);
  fuzz::require(piece_calls.out == whole_calls.out, "pieces read as the whole body");

  // A reset reader reads like a new one, whatever it had half read.
  Recorder again_calls(stop_at);
  SseReader again(again_calls.handlers());
  again.feed(std::string_view(in.body).substr(0, in.body.size() / 2));
  again.reset();
  again_calls = Recorder(stop_at);
  read(again, again_calls, in.body, in.sizes);
  fuzz::require(again_calls.out == whole_calls.out, "a reset reader reads like a new one");
  return 0;
}
