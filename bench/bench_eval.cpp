// Evaluation speed: the 16-bit network on the top accumulator entry, and
// make/unmake with accumulator upkeep (against make/unmake without it).
#include <benchmark/benchmark.h>

#include <vector>

#include "quant.h"
#include "state.h"

namespace {

using corvane::Move;
using corvane::State;

// The fifth position has pawns of both sides one step from promotion, so promotions are among the
// moves that apply_undo replays.
const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQ1RK1 w - - 6 5",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "r4rk1/1pp2ppp/p1n5/4p3/4P3/P1N5/1PP2PPP/R4RK1 b - - 0 1",
};

std::vector<State> positions(bool network) {
  std::vector<State> out;
  for (const char* f : FENS) {
    State s = State::from_fen(f).value;
    // evaluate() reads the accumulator, so BM_Evaluate needs this step; the run without
    // accumulators skips it.
    if (network) s.initialize_nnue();
    out.push_back(s);
  }
  return out;
}

void BM_Evaluate(benchmark::State& bs) {
  const std::vector<State> ps = positions(true);
  size_t i = 0;
  for (auto _ : bs) {
    benchmark::DoNotOptimize(ps[i].evaluate());
    // Wraps by comparison instead of a division inside the timed loop: with six positions, i goes
    // from 5 back to 0.
    i = i + 1 == ps.size() ? 0 : i + 1;
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()));
}
BENCHMARK(BM_Evaluate);

// Every legal move of every position, made and unmade.
void apply_undo(benchmark::State& bs, bool network) {
  // The move lists are generated once, outside the timing. They stay valid only because each move
  // is fully taken back before the next one is applied to the same State.
  std::vector<State> ps = positions(network);
  std::vector<std::vector<Move>> moves;
  for (const State& s : ps) {
    auto [early, late] = s.legal_moves();
    std::vector<Move> all(early.begin(), early.end());
    all.insert(all.end(), late.begin(), late.end());
    moves.push_back(all);
  }
  int64_t count = 0;
  for (auto _ : bs) {
    for (size_t p = 0; p < ps.size(); p++) {
      State& s = ps[p];
      for (const Move& m : moves[p]) {
        // The metadata must be saved before apply, since undo is handed only the move; restore
        // then puts the saved part back after undo.
        corvane::SavedMetadata saved = s.save();
        s.apply(m);
        s.undo(m);
        s.restore(saved);
      }
      // An item is one apply and undo pair, not one position.
      count += int64_t(moves[p].size());
    }
    benchmark::ClobberMemory();
  }
  bs.SetItemsProcessed(count);
}
void BM_ApplyUndoWithAccumulators(benchmark::State& bs) { apply_undo(bs, true); }
void BM_ApplyUndoWithoutAccumulators(benchmark::State& bs) { apply_undo(bs, false); }
BENCHMARK(BM_ApplyUndoWithAccumulators);
BENCHMARK(BM_ApplyUndoWithoutAccumulators);

}  // namespace
