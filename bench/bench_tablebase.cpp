#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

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

// A root probe of some position of the table named by stem ("KRvKN"), which
// puts both its files in use; false when no random placement gives one.
bool use_table(const std::string& stem, std::mt19937& random) {
  constexpr unsigned TRIES = 1000;
  for (unsigned attempt = 0; attempt < TRIES; ++attempt) {
    char board[64];
    std::fill(std::begin(board), std::end(board), '1');
    bool black = false;
    for (char c : stem) {
      if (c == 'v') {
        black = true;
        continue;
      }
      unsigned sq;
      do sq = c == 'P' ? 8 + random() % 48 : random() % 64;
      while (board[sq] != '1');
      board[sq] = black ? char(c - 'A' + 'a') : c;
    }
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
      fen.append(board + rank * 8, 8);
      if (rank) fen += '/';
    }
    fen += random() % 2 ? " w - - 0 1" : " b - - 0 1";
    Result<State> s = State::from_fen(fen);
    if (s && syzygy::probe_syzygy_line(s.value)) return true;
  }
  return false;
}

// The check that every go makes of the table files in use, with every table
// of the shared 3- and 4-man set in use; the counter "files" says how many
// files one check looks at.
void BM_SyzygyChangeCheck(benchmark::State& st) {
  const std::string dir = "/work/shared/syzygy";
  if (!std::filesystem::exists(dir + "/KQvKR.rtbw") || !syzygy::initialize_syzygy(dir)) {
    st.SkipWithError("no Syzygy tables");
    return;
  }
  std::mt19937 random(1);
  unsigned files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (!name.ends_with(".rtbw")) continue;
    if (!use_table(name.substr(0, name.size() - 5), random)) {
      st.SkipWithError(("no position of " + name).c_str());
      return;
    }
    files += std::filesystem::exists(dir + "/" + name.substr(0, name.size() - 1) + "z") ? 2 : 1;
  }
  for (auto _ : st) syzygy::drop_changed_tables();
  st.counters["files"] = files;
}
BENCHMARK(BM_SyzygyChangeCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
