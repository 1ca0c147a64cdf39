#include <benchmark/benchmark.h>

#include "perft.h"

namespace corvane {
namespace {

// Perft leaf rate on the suite's first three positions: generate, make,
// recurse, unmake and restore at every node, as perft::perft does. Counters:
// nodes/s counts every position visited (as the suite reports it), leaves/s
// only those at the deepest height.
void BM_Perft(benchmark::State& bench, size_t entry, int depth) {
  const perft::PerftTest& test = perft::PERFT_TESTS[entry];
  State s = State::from_fen(test.fen).value;
  uint64_t nodes = 0, leaves = 0;
  for (auto _ : bench) {
    for (uint64_t& c : perft::PERFT_NODES) c = 0;
    perft::perft(s, int8_t(depth - 1), 0);
    for (int h = 0; h <= depth; ++h) nodes += perft::PERFT_NODES[h];
    leaves += perft::PERFT_NODES[depth];
  }
  if (perft::PERFT_NODES[depth] != test.counts[depth]) bench.SkipWithError("perft count mismatch");
  bench.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
  bench.counters["leaves/s"] = benchmark::Counter(double(leaves), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Perft, startpos_d5, 0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Perft, kiwipete_d4, 1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Perft, endgame_d6, 2, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
