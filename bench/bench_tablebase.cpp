#include <benchmark/benchmark.h>

#include <filesystem>

#include "state.h"
#include "syzygy.h"
#include "tablebase.h"

namespace corvane {
namespace {

// The whole three-man build, as the program runs it at every start.
void BM_Build3Man(benchmark::State& st) {
  for (auto _ : st) {
    tablebase::build_3man();
    benchmark::DoNotOptimize(tablebase::MiniTb);
  }
}
BENCHMARK(BM_Build3Man)->Unit(benchmark::kMillisecond);

void BM_BuildSubtable(benchmark::State& st) {
  for (auto _ : st) {
    tablebase::build_3man_subtable(size_t(st.range(0)));
    benchmark::DoNotOptimize(tablebase::MiniTb);
  }
}
BENCHMARK(BM_BuildSubtable)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Probe3Man(benchmark::State& st) {
  const State s = State::from_fen("8/8/8/4k3/8/8/8/KR6 b - - 0 1").value;
  for (auto _ : st) benchmark::DoNotOptimize(tablebase::probe_3man(s, 3));
}
BENCHMARK(BM_Probe3Man);

void BM_Probe3ManLine(benchmark::State& st) {
  State s = State::from_fen("8/8/8/8/3k4/8/8/KR6 w - - 0 1").value;
  for (auto _ : st) benchmark::DoNotOptimize(tablebase::probe_tb_line(s));
}
BENCHMARK(BM_Probe3ManLine)->Unit(benchmark::kMicrosecond);

// Win-draw-loss probes of a four-man position, as the search makes them.
void BM_ProbeSyzygyWdl(benchmark::State& st) {
  if (!std::filesystem::exists("/work/shared/syzygy/KQvKR.rtbw") ||
      !syzygy::initialize_syzygy("/work/shared/syzygy")) {
    st.SkipWithError("no Syzygy tables");
    return;
  }
  const State s = State::from_fen("3k4/8/2K5/8/8/8/3r4/7Q w - - 0 1").value;
  for (auto _ : st) benchmark::DoNotOptimize(syzygy::probe_syzygy_wdl(s, 3));
}
BENCHMARK(BM_ProbeSyzygyWdl);

}  // namespace
}  // namespace corvane
