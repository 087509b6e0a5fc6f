/*
 * Feeds hand-written event stream text to SseReader and checks what its callbacks report. A
 * Recorder stores the joined events, counts attached lines and keeps the failure text while a test
 * passes bytes to feed() and, in some cases, ends the body with finish(). The cases cover line
 * parsing, input cut at odd places, size limits, invalid text and stopping early.
 */
#include "local_stream/sse_reader.h"
#include "support/failure_texts.h"

#include <gtest/gtest.h>

using namespace orv::local_stream;

namespace {

struct Recorder {
  std::vector<std::string> events;
  int attached = 0;
  std::string fatal;
  int lines = 0;
  // The count starts at 1 for the first line, so the default of -1 never stops the reader.
  int stop_at_line = -1;
  // The callbacks capture this, so a Recorder must stay where it was built: a copy would still
  // write to the old object.
  SseReader reader{{
      .before_line = [this] { return ++lines == stop_at_line ? SseReader::Step::Stop : SseReader::Step::Continue; },
      .on_attached =
          [this] {
            ++attached;
            return SseReader::Step::Continue;
          },
      .on_event =
          [this](std::string_view d) {
            events.emplace_back(d);
            return SseReader::Step::Continue;
          },
      .on_fatal = [this](StreamFailure f) { fatal = failure_text(f); },
  }};
};

}  // namespace

TEST(SseReader, DataLinesAndEvents) {
  struct Row {
    std::string body;
    std::vector<std::string> events;
    int attached;
  };
  // Each data line adds its text plus an LF, so even an event of one line ends in LF.
  const std::vector<Row> rows = {
      {"data: {\"a\":1}\n\n", {"{\"a\":1}\n"}, 0},
      {"data:{\"a\":1}\n\n", {"{\"a\":1}\n"}, 0},                // no space after the colon
      {"data:  x\n\n", {" x\n"}, 0},                             // a second space stays
      {"data: a\ndata: b\ndata: c\n\n", {"a\nb\nc\n"}, 0},       // joined by LF
      {"data: x\r\n\r\n", {"x\n"}, 0},                           // CR LF endings
      {"event: token\nid: 4\nretry: 10\n: comment\n\n", {}, 0},  // nothing but ignored lines
      {": attached\n\n: attached \r\n", {}, 2},
      {" : attached\n", {}, 0},
      {"\n\n\ndata: x\n\n", {"x\n"}, 0},
  };
  for (const auto& r : rows) {
    Recorder rec;
    rec.reader.feed(r.body);
    rec.reader.finish();
    EXPECT_EQ(rec.events, r.events) << r.body;
    EXPECT_EQ(rec.attached, r.attached) << r.body;
    EXPECT_EQ(rec.fatal, "") << r.body;
  }
}

TEST(SseReader, BytesMayArriveInAnyPieces) {
  // One-byte pieces cut both the two-byte é and the CR LF pairs in half, so text checks and line
  // splitting must carry over between calls.
  const std::string body = "data: {\"x\":\"é\"}\r\n\r\n: attached\ndata: 2\n\n";
  for (std::size_t piece = 1; piece <= 4; ++piece) {
    Recorder rec;
    for (std::size_t i = 0; i < body.size(); i += piece) rec.reader.feed(body.substr(i, piece));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"{\"x\":\"é\"}\n", "2\n"}));
    EXPECT_EQ(rec.attached, 1);
  }
}

TEST(SseReader, Bounds) {
  {
    Recorder rec;  // a line of exactly 2097152 bytes with its LF is fine
    rec.reader.feed(": " + std::string(SseReader::kMaxLine - 3, 'x') + "\n");
    EXPECT_EQ(rec.fatal, "");
  }
  {
    Recorder rec;
    rec.reader.feed(": " + std::string(SseReader::kMaxLine - 2, 'x') + "\n");
    EXPECT_EQ(rec.fatal, "The host event line exceeded the supported size.");
  }
  {
    Recorder rec;  // without any LF in sight
    rec.reader.feed(std::string(SseReader::kMaxLine / 2, 'x'));
    // The two calls add up to kMaxLine + 1 bytes, so the limit has to count buffered bytes before
    // any LF arrives.
    rec.reader.feed(std::string(SseReader::kMaxLine / 2 + 1, 'x'));
    EXPECT_EQ(rec.fatal, "The host event line exceeded the supported size.");
  }
  {
    Recorder rec;
    // Each line is only about half the line limit, so it is the joined event that grows too large.
    rec.reader.feed("data: " + std::string(1 << 20, 'a') + "\n");
    rec.reader.feed("data: " + std::string(1 << 20, 'b') + "\n");
    EXPECT_EQ(rec.fatal, "The host event exceeded the supported size. Reload the task.");
    EXPECT_FALSE(rec.reader.feed("data: more\n\n")) << "reading has ended";
  }
  {
    Recorder rec;
    rec.reader.feed("data: \xFF\n\n");
    EXPECT_EQ(rec.fatal, "The host event stream contains invalid text.");
    EXPECT_TRUE(rec.events.empty());
  }
}

TEST(SseReader, LastLineWithoutLfAndStop) {
  Recorder rec;
  rec.reader.feed("data: x\n");
  rec.reader.feed("\r");  // the body ends inside the blank line
  rec.reader.finish();
  EXPECT_EQ(rec.events, std::vector<std::string>{"x\n"});

  Recorder stopping;
  stopping.stop_at_line = 2;
  EXPECT_FALSE(stopping.reader.feed("data: a\n\ndata: b\n\n"));
  EXPECT_TRUE(stopping.events.empty()) << "the event end was never read";
}
