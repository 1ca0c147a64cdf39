#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cache.h"
#include "datagen.h"
#include "global.h"
#include "state.h"

namespace {

using namespace corvane;

constexpr size_t HASH_BYTES = size_t(16) << 20;
// Positions per run: a few games, so that one run takes about a second.
constexpr uint64_t RUN_POSITIONS = 600;

// Self-play in positions mode at a node budget per search, as the data tool
// runs it; items are positions written. Each iteration starts from a fresh
// table with its own seed.
void BM_SelfplayPositions(benchmark::State& st) {
  const std::string path = "/tmp/corvane-bench-selfplay-" + std::to_string(getpid()) + ".pos";
  datagen::OpeningParams args;
  args.total_todo = RUN_POSITIONS;
  args.branch_target = 3;
  uint64_t positions = 0, searches = 0, nodes = 0, seed = 1;
  global::enable_prev_gen(true);  // as the program and the data tool run
  for (auto _ : st) {
    st.PauseTiming();
    std::remove(path.c_str());
    cache::initialize_cache(HASH_BYTES);
    st.ResumeTiming();
    datagen::Generated g = datagen::generate_training_data(
        path, args, State::startpos(), seed++, datagen::Effort::node_budget(uint64_t(st.range(0))));
    if (g.error || g.refusal) {
      st.SkipWithError("generation failed");
      break;
    }
    positions += g.samples;
    searches += g.searches;
    nodes += g.nodes;
  }
  std::remove(path.c_str());
  st.SetItemsProcessed(int64_t(positions));
  st.counters["nodes/search"] = searches ? double(nodes) / double(searches) : 0;
}
BENCHMARK(BM_SelfplayPositions)->Arg(3000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
