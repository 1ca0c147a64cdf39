#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "proof.h"
#include "state.h"

namespace {

using namespace corvane;

// Proving a mate in three and disproving a quiet position; the node rate is
// the figure of merit (items per second).
void run(benchmark::State& st, const char* fen, uint8_t limit) {
  State pos = State::from_fen(fen).value;
  std::vector<proof::ProofNode> arena(1 << 22);
  std::FILE* sink = std::fopen("/dev/null", "w");
  uint64_t nodes = 0;
  for (auto _ : st) {
    proof::pns(arena, pos, limit, sink);
    st.PauseTiming();
    uint32_t used = 1;
    // Nodes handed out: the highest child block in use.
    for (uint32_t i = 0; i < used; i++) used = std::max(used, arena[i].next + arena[i].succ);
    nodes += used;
    st.ResumeTiming();
  }
  std::fclose(sink);
  st.SetItemsProcessed(int64_t(nodes));
}

void BM_ProveMateInThree(benchmark::State& st) { run(st, "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 5); }
BENCHMARK(BM_ProveMateInThree)->Unit(benchmark::kMillisecond);

void BM_DisproveStartInThree(benchmark::State& st) {
  run(st, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5);
}
BENCHMARK(BM_DisproveStartInThree)->Unit(benchmark::kMillisecond);

}  // namespace
