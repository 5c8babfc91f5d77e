// Sealing and opening pipe frames: a small request and the 27 MB answer.
#include <benchmark/benchmark.h>

#include "bridge/frame.h"
#include "bridge/sealing.h"
#include "payloads.h"

namespace pw::bench {
namespace {

const std::string& Message(int64_t which) { return which == 0 ? SmallRequest() : LargeAnswer(); }

const bridge::Sealer& Crypto() {
  static const bridge::Sealer crypto(bridge::DeriveSealingKey("bench-device"));
  return crypto;
}

void BM_SealFrame(benchmark::State& state) {
  const std::string& text = Message(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bridge::SealFrame(Crypto(), text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SealFrame)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// How the pipe client opens what it read: in the frame's own buffer.
void BM_OpenInPlace(benchmark::State& state) {
  const std::string& text = Message(state.range(0));
  const std::string sealed = Crypto().Seal(text).value();
  for (auto _ : state) {
    state.PauseTiming();
    std::string message = sealed;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Crypto().OpenInPlace(&message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenInPlace)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pw::bench

BENCHMARK_MAIN();
