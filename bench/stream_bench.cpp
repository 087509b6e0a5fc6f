// The native pipeline one task event goes through, beside a baseline that only parses its JSON.
#include <benchmark/benchmark.h>

#include "local_host/host_client.h"
#include "local_stream/intake.h"
#include "local_stream/journal.h"
#include "local_stream/sse_reader.h"
#include "local_stream/work_event.h"

namespace {

using orv::json::Json;
using namespace orv::local_stream;

const std::string kToken = "TOKEN-abcdefghijklmnopqrstuvwxyz-0123456789";

std::string token_event(std::uint64_t seq) {
  return Json{{"seq", seq}, {"at", "2026-12-15T10:00:00.000Z"}, {"kind", "token"}, {"data", {{"delta", " answer"}}}}
      .dump();
}

std::string tool_event(std::uint64_t seq) {
  return Json{{"seq", seq},
              {"at", "2026-12-15T10:00:00.000Z"},
              {"kind", "tool_result"},
              {"data",
               {{"id", "call-1"},
                {"name", "read_file"},
                {"summary", "Read main.c"},
                {"content", std::string(64 * 1024, 'c')},
                {"ok", true},
                {"elapsedMs", 12}}}}
      .dump();
}

// Batches of events through the reader, the checks, the journal and the payload; each batch
// starts a fresh journal, as a new subscription does.
void pipeline(benchmark::State& state, std::string (*make)(std::uint64_t)) {
  constexpr std::uint64_t kBatch = 256;
  std::string body;
  for (std::uint64_t seq = 1; seq <= kBatch; ++seq) body += "data: " + make(seq) + "\n\n";
  for (auto _ : state) {
    EventJournal journal;
    SseReader reader({
        .before_line = [] { return SseReader::Step::Continue; },
        .on_attached = [] { return SseReader::Step::Continue; },
        .on_event =
            [&](std::string_view data) {
              // What the stream does with each event: read and checked once, offered to the
              // journal, written once as the page's payload.
              auto taken = take_event(journal, data, "0f8fad5b-d9cb-469f-a165-70867728950e", 1, kToken);
              if (!taken || taken->duplicate) std::abort();
              benchmark::DoNotOptimize(taken->payload_json);
              return SseReader::Step::Continue;
            },
        .on_fatal = [](StreamFailure) { std::abort(); },
    });
    // The body arrives in 8 KiB reads, as it does from the socket.
    for (std::size_t at = 0; at < body.size(); at += 8192) reader.feed(std::string_view(body).substr(at, 8192));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void baseline(benchmark::State& state, std::string (*make)(std::uint64_t)) {
  const std::string text = make(1);
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(std::string_view(text)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_PipelineToken(benchmark::State& s) { pipeline(s, token_event); }
void BM_BaselineToken(benchmark::State& s) { baseline(s, token_event); }
void BM_PipelineToolResult64K(benchmark::State& s) { pipeline(s, tool_event); }
void BM_BaselineToolResult64K(benchmark::State& s) { baseline(s, tool_event); }
BENCHMARK(BM_PipelineToken);
BENCHMARK(BM_BaselineToken);
BENCHMARK(BM_PipelineToolResult64K);
BENCHMARK(BM_BaselineToolResult64K);

}  // namespace
