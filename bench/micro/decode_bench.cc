// Record decoding: a tools/call's params and a pipe response envelope.
#include <benchmark/benchmark.h>

#include "bridge/jsonrpc.h"
#include "json/decode.h"
#include "json/parse.h"
#include "payloads.h"

namespace pw::bench {
namespace {

void BM_DecodeToolCallParams(benchmark::State& state) {
  const json::Value request = json::Parse(SmallRequest()).value();
  const json::Value& params = *request.Find("params");
  for (auto _ : state) {
    std::string name;
    std::optional<json::Value> arguments, meta;
    benchmark::DoNotOptimize(json::DecodeRecord(
        params, "params",
        {json::StringField("name", &name), json::AnyField("arguments", &arguments), json::ObjectField("_meta", &meta)},
        json::UnknownMembers::kIgnore));
  }
}
BENCHMARK(BM_DecodeToolCallParams);

// The envelope around a 27 MB result: the result is moved, not copied.
void BM_DecodeLargeResponse(benchmark::State& state) {
  const json::Value parsed = json::Parse(LargeAnswer()).value();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value message = parsed;
    state.ResumeTiming();
    bridge::JsonRpcResponse response;
    benchmark::DoNotOptimize(bridge::DecodeResponse(message, &response));
  }
}
BENCHMARK(BM_DecodeLargeResponse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pw::bench

BENCHMARK_MAIN();
