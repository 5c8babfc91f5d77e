// Completions for tasks the server never recorded, as a flooding browser
// application sends them: the cost of one should not grow with how many came
// before it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/early_completions.h"

namespace pw::bench {
namespace {

void BM_UnknownCompletions(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids.push_back("flood-" + std::to_string(i));
  bridge::TaskCompletion response;
  response.status = "failed";
  response.error = bridge::TaskError{"nope"};
  for (auto _ : state) {
    server::EarlyCompletions store;
    const auto now = server::EarlyCompletions::Clock::now();
    for (const std::string& id : ids) store.Put(id, response, now);
    benchmark::DoNotOptimize(store.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_UnknownCompletions)->Arg(1000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw::bench

BENCHMARK_MAIN();
