// Base64 both ways, and the check that lets a canonical text pass as it is.
#include <benchmark/benchmark.h>

#include "common/base64.h"
#include "payloads.h"

namespace pw::bench {
namespace {

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = ImageBytes(static_cast<std::size_t>(state.range(0)));
  // Encoding inside DoNotOptimize keeps the compiler from dropping a result that nothing reads.
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(bytes));
  // Counts the raw bytes going in, while the decoders count base64 text: for an argument of 1000
  // that is 1000 bytes here and 1336 there (334 groups of four), so the two rates have different
  // bases.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(1000)->Arg(kImageBytes)->Unit(benchmark::kMicrosecond);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64Encode(ImageBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(1000)->Arg(kImageBytes)->Unit(benchmark::kMicrosecond);

void BM_Base64DecodeInPlace(benchmark::State& state) {
  const std::string text = Base64Encode(ImageBytes());
  std::string buffer = text;
  for (auto _ : state) {
    state.PauseTiming();
    // The decode writes over its own input, so the text must be restored before each pass;
    // otherwise the second pass would read decoded bytes. The pause keeps this copy out of the
    // measurement.
    buffer.assign(text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Base64DecodeInto(buffer, buffer.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeInPlace)->Unit(benchmark::kMillisecond);

void BM_IsCanonicalBase64(benchmark::State& state) {
  const std::string text = Base64Encode(ImageBytes());
  // The check only reads the text, so one string serves every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(IsCanonicalBase64(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IsCanonicalBase64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw::bench

BENCHMARK_MAIN();
