// Reading and writing JSON: a small request and a 27 MB answer.
#include <benchmark/benchmark.h>

#include "json/parse.h"
#include "json/write.h"
#include "mcp/content.h"
#include "payloads.h"

namespace pw::bench {
namespace {

// Call this after the timing loop, when the iteration count is final.
void SetBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ParseSmallRequest(benchmark::State& state) {
  // SmallRequest returns a reference to one static string, so the loop makes no copy of the text.
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(SmallRequest()));
  SetBytes(state, SmallRequest().size());
}
BENCHMARK(BM_ParseSmallRequest);

void BM_MarshalSmallRequest(benchmark::State& state) {
  const json::Value value = json::Parse(SmallRequest()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::Marshal(value));
  SetBytes(state, SmallRequest().size());
}
BENCHMARK(BM_MarshalSmallRequest);

// How the pipe client reads an answer: from a text it owns.
void BM_ParseInPlaceLargeAnswer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The parser is handed a mutable text, so each iteration needs its own copy. Making it while
    // the timer is paused also keeps the first building of the static answer out of the result.
    std::string text = LargeAnswer();
    state.ResumeTiming();
    benchmark::DoNotOptimize(json::ParseInPlace(&text));
  }
  SetBytes(state, LargeAnswer().size());
}
BENCHMARK(BM_ParseInPlaceLargeAnswer)->Unit(benchmark::kMillisecond);

void BM_ParseLargeAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(LargeAnswer()));
  SetBytes(state, LargeAnswer().size());
}
BENCHMARK(BM_ParseLargeAnswer)->Unit(benchmark::kMillisecond);

void BM_MarshalLargeAnswer(benchmark::State& state) {
  // Parsed once before the loop, so the time is that of writing alone.
  const json::Value value = json::Parse(LargeAnswer()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::Marshal(value));
  SetBytes(state, LargeAnswer().size());
}
BENCHMARK(BM_MarshalLargeAnswer)->Unit(benchmark::kMillisecond);

// How the client's answer is written: the tool result with its image.
void BM_WriteLargeToolResult(benchmark::State& state) {
  mcp::ToolResult result;
  mcp::ContentItem item;
  item.type = mcp::ContentItem::Type::kImage;
  item.mime_type = "image/png";
  // The pointers that Find returns lead into a temporary Value that lasts only until the end of
  // this statement; splitting the chain would leave them dangling.
  item.data =
      json::Parse(LargeAnswer()).value().Find("result")->Find("content")->as_array()[0].Find("data")->as_string();
  result.content.push_back(std::move(item));
  for (auto _ : state) {
    // The string starts anew each time, so the cost of growing it to hold the image is part of the
    // measurement.
    std::string out = R"({"jsonrpc":"2.0","id":3,"result":)";
    mcp::AppendToolResult(out, result);
    out.push_back('}');
    benchmark::DoNotOptimize(out);
  }
  // The rate is based on the length of LargeAnswer, not of the text written here, as in the other
  // large benchmarks.
  SetBytes(state, LargeAnswer().size());
}
BENCHMARK(BM_WriteLargeToolResult)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw::bench

BENCHMARK_MAIN();
