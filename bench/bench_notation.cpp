/*
 * Times exchange estimates, the unpacking of 16-bit move words and the text record round trip, all
 * on one middlegame position. The first two gather the legal moves before their timed loops, so
 * move generation is not measured, and they count moves as items. The round trip sets no item
 * count, so its result is time per conversion.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "algebraic.h"
#include "state.h"

namespace corvane {
namespace {

State kiwipete() {
  return State::from_fen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1").value;
}

std::vector<Move> moves_of(const State& s) {
  auto [early, late] = s.legal_moves();
  std::vector<Move> out(early.begin(), early.end());
  out.insert(out.end(), late.begin(), late.end());
  return out;
}

// One exchange estimate per legal move, as the move selector asks for them.
void BM_AnalyzeExchange(benchmark::State& bs) {
  State s = kiwipete();
  std::vector<Move> moves = moves_of(s);
  for (auto _ : bs) {
    int total = 0;
    for (const Move& m : moves) {
      // The second operand pairs the destination with whatever stands there before the move; for a
      // quiet move that is the content of an empty square.
      total += s.analyze_exchange(misc::Op{m.src, m.piece}, misc::Op{m.dst, s.squares[m.dst]});
    }
    benchmark::DoNotOptimize(total);
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(moves.size()));
}
BENCHMARK(BM_AnalyzeExchange);

// Rebuilding hint moves from their table words.
void BM_Decompress(benchmark::State& bs) {
  State s = kiwipete();
  std::vector<uint16_t> words;
  for (const Move& m : moves_of(s)) words.push_back(m.compress());
  for (auto _ : bs) {
    // decompress takes the position as well as the word, so the words are replayed on the position
    // they came from.
    for (uint16_t w : words) benchmark::DoNotOptimize(Move::decompress(s, w));
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(words.size()));
}
BENCHMARK(BM_Decompress);

void BM_QuickRecordRoundTrip(benchmark::State& bs) {
  State s = kiwipete();
  for (auto _ : bs) {
    std::string text = MiniState::from(s).value.to_quick();
    benchmark::DoNotOptimize(State::from(MiniState::from_quick(text).value));
  }
}
BENCHMARK(BM_QuickRecordRoundTrip);

}  // namespace
}  // namespace corvane
