// The reply stream reader on a 2 MiB reply (line split, parse, checks, shown text, each fragment
// handed to a sink that does nothing), beside a plain parse of the same lines.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "protocol/reply_stream.h"

namespace {

using orv::json::Json;

const std::string kConversation = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69";
const std::string kRequest = "0b7e1f32-5c4d-4e6f-8a9b-7c6d5e4f3a21";
constexpr std::size_t kReplyBytes = 2 * 1024 * 1024;

// The shown text stops at 128 KiB, so a 2 MiB reply is read as sixteen streams of 128 KiB.
constexpr std::size_t kStreamBytes = 128 * 1024;

// Cuts one stream's text into delta lines: 4 for a fragment of 32768, 8192 for 16. The fragment
// must be above zero or the loop never advances; min shortens a last piece that does not divide
// evenly.
std::vector<std::string> lines(std::size_t fragment) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < kStreamBytes; at += fragment)
    out.push_back(Json{{"schema_version", "nerith.orvessa-chat-stream.v1"},
                       {"type", "delta"},
                       {"text", std::string(std::min(fragment, kStreamBytes - at), 'r')}}
                      .dump() +
                  "\n");
  return out;
}

void reader(benchmark::State& state) {
  const std::size_t fragment = static_cast<std::size_t>(state.range(0));
  std::string body;
  for (const auto& l : lines(fragment)) body += l;
  std::size_t fragments = 0;
  for (auto _ : state) {
    for (std::size_t stream = 0; stream < kReplyBytes / kStreamBytes; ++stream) {
      orv::protocol::ReplyStreamReader r(kConversation, kRequest, [&](std::string_view f) {
        benchmark::DoNotOptimize(f.data());
        ++fragments;
      });
      // The 8 KiB pieces ignore line ends, so the reader also has to join lines cut between two
      // calls.
      for (std::size_t at = 0; at < body.size(); at += 8192) r.feed(std::string_view(body).substr(at, 8192));
      benchmark::DoNotOptimize(r.finish());
    }
  }
  // Counts whole lines with their JSON wrapping, so at 16-byte fragments the rate is well above
  // that of the shown text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size() * (kReplyBytes / kStreamBytes)));
  // kIsRate divides the total by the measured time, as in plain_parse, so both report comparable
  // rates.
  state.counters["fragments/s"] = benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kIsRate);
}

void plain_parse(benchmark::State& state) {
  const std::size_t fragment = static_cast<std::size_t>(state.range(0));
  // Built before timing and kept as separate lines, so the baseline pays for no line splitting.
  const auto all = lines(fragment);
  std::size_t bytes = 0;
  for (const auto& l : all) bytes += l.size();
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (std::size_t stream = 0; stream < kReplyBytes / kStreamBytes; ++stream)
      for (const auto& l : all) {
        benchmark::DoNotOptimize(Json::parse(l));
        ++parsed;
      }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * (kReplyBytes / kStreamBytes)));
  state.counters["fragments/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}

}  // namespace

// Over 16 streams a reply is 64 lines at 32768 and 131,072 at 16, which sets the cost per byte
// against the cost per line.
BENCHMARK(reader)->Name("ReplyReader/fragment")->Arg(32768)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_parse)->Name("PlainParse/fragment")->Arg(32768)->Arg(16)->Unit(benchmark::kMillisecond);
