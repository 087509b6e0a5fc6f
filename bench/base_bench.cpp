// Throughput of the building blocks every request and event goes through.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "base/siphash.h"
#include "base/url.h"

namespace {

// DoNotOptimize keeps the result observable, so the compiler cannot drop the work being timed.
void BM_UrlParseLoopbackOrigin(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orv::Url::parse("http://127.0.0.1:19130"));
}
BENCHMARK(BM_UrlParseLoopbackOrigin);

void BM_UrlParseTypical(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(orv::Url::parse(
        "https://api.example.com/api/orvessa/sessions?session_id=0f8fad5b-d9cb-469f-a165-70867728950e"));
}
BENCHMARK(BM_UrlParseTypical);

void BM_UrlParseRelative(benchmark::State& state) {
  // Parsed once outside the timed loop, so only resolving the relative reference is measured.
  const auto base = orv::Url::parse("http://127.0.0.1:19130/");
  for (auto _ : state)
    benchmark::DoNotOptimize(orv::Url::parse("/sessions/0f8fad5b-d9cb-469f-a165-70867728950e/stream?after=42", &*base));
}
BENCHMARK(BM_UrlParseRelative);

// The host holds the two UTF-8 bytes of ü. The literal is split after \xBC because a hex escape
// takes in every hex digit that follows, and the c of "cher" is one.
void BM_UrlParseInternationalHost(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        orv::Url::parse("https://b\xC3\xBC"
                        "cher.example/p"));
}
BENCHMARK(BM_UrlParseInternationalHost);

// Shared by the event parse and dump benchmarks, so their figures describe the same text.
const std::string kEvent =
    R"({"seq":42,"at":"2026-12-15T10:00:00Z","kind":"token","data":{"delta":"Hello, world","turn_id":"0f8fad5b-d9cb-469f-a165-70867728950e"}})";

void BM_JsonParseEvent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orv::json::parse(kEvent));
  // The total over all iterations, from which the library works out bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEvent.size()));
}
BENCHMARK(BM_JsonParseEvent);

void BM_JsonParseEventRejectingDuplicates(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orv::json::parse(kEvent, {.reject_duplicate_keys = true}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEvent.size()));
}
BENCHMARK(BM_JsonParseEventRejectingDuplicates);

void BM_JsonDumpEvent(benchmark::State& state) {
  const auto v = *orv::json::parse(kEvent);
  for (auto _ : state) benchmark::DoNotOptimize(orv::json::dump(v));
}
BENCHMARK(BM_JsonDumpEvent);

void BM_JsonParseLargeBody(benchmark::State& state) {
  // 12 bytes of JSON before the run of x and 12 after it make 65,560 bytes, nearly all of them one
  // string.
  std::string body = R"({"content":")" + std::string(64 * 1024, 'x') + R"(","ok":true})";
  for (auto _ : state) benchmark::DoNotOptimize(orv::json::parse(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonParseLargeBody);

void BM_SipHash13(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(orv::siphash13(0, 0, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// Each Arg arrives as state.range(0): at 128 bytes the fixed cost of a hash weighs more, at 64 KiB
// the cost per byte.
BENCHMARK(BM_SipHash13)->Arg(128)->Arg(64 * 1024);

}  // namespace
