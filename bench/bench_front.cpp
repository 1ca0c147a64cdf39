// Front end: the work behind start-up and behind the "position" command a
// graphical interface sends before every move.
#include <benchmark/benchmark.h>

#include <string>

#include "dest.h"
#include "quant.h"
#include "tablebase.h"
#include "uci.h"

namespace corvane {
namespace {

// The tables built before the first command is read.
void BM_StartupTables(benchmark::State& st) {
  for (auto _ : st) {
    dest::generate_tables();
    tablebase::build_3man();
    quant::initialize_quantized();
  }
}
BENCHMARK(BM_StartupTables)->Unit(benchmark::kMillisecond);

// The loop's set-up: the 64 MiB table committed, the start position built.
void BM_LoopSetUp(benchmark::State& st) {
  for (auto _ : st) {
    uci::Loop loop;
    uci::set_up(loop);
    benchmark::DoNotOptimize(loop.root.key);
  }
}
BENCHMARK(BM_LoopSetUp)->Unit(benchmark::kMillisecond);

// "position startpos moves ..." with a game of `plies` moves, picked by a
// fixed rule among the legal moves.
std::string game_command(int plies) {
  std::string cmd = "position startpos moves";
  State s = State::startpos();
  for (int ply = 0; ply < plies; ply++) {
    auto [early, late] = s.legal_moves();
    const uint32_t n = early.size() + late.size();
    if (n == 0) break;
    const uint32_t i = uint32_t(ply * 7 + 3) % n;
    const Move m = i < early.size() ? early[i] : late[i - early.size()];
    cmd += ' ';
    cmd += m.algebraic();
    s.apply(m);
  }
  return cmd + "\n";
}

void BM_PositionCommand(benchmark::State& st) {
  uci::Loop loop;
  uci::set_up(loop);
  const std::string cmd = game_command(int(st.range(0)));
  for (auto _ : st) {
    bool quit = false;
    uci::handle_line(loop, cmd, quit);
    benchmark::DoNotOptimize(loop.root.key);
  }
}
BENCHMARK(BM_PositionCommand)->Arg(40)->Arg(160)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
