// Policy network speed: a whole position (forward pass and every legal
// move's loss), and the 5 x 5 convolution's floating-point rate.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "conv.h"
#include "policy.h"
#include "state.h"

namespace {

using corvane::State;
namespace policy = corvane::policy;
namespace conv = corvane::conv;

const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQ1RK1 w - - 6 5",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r4rk1/1pp2ppp/p1n5/4p3/4P3/P1N5/1PP2PPP/R4RK1 b - - 0 1",
};

// The display's and the chooser's work per position: the forward pass, then
// the loss of every legal move.
void BM_PolicyPosition(benchmark::State& bs) {
  std::vector<State> ps;
  for (const char* f : FENS) ps.push_back(State::from_fen(f).value);
  const std::unique_ptr<policy::PolicyNetwork> net = policy::built_in();
  policy::PolicyBuffer buf;
  size_t i = 0;
  for (auto _ : bs) {
    const State& s = ps[i];
    net->initialize(s, buf);
    auto [early, late] = s.legal_moves();
    float best = 1e30f;
    for (const corvane::MoveList* list : {&early, &late})
      for (const corvane::Move& m : *list) {
        const unsigned flip = s.turn == corvane::White ? 0 : 56;
        const float loss =
            net->evaluate(buf, corvane::piece::kind(m.piece), unsigned(m.src) ^ flip, unsigned(m.dst) ^ flip);
        best = loss < best ? loss : best;
      }
    benchmark::DoNotOptimize(best);
    i = i + 1 == ps.size() ? 0 : i + 1;
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()));
}
BENCHMARK(BM_PolicyPosition)->Unit(benchmark::kMicrosecond);

// One call of the forward 5 x 5 kernel with P planes in and 16 out. Counted
// flops: a multiply and an add per lane of the eight-lane row products (40
// per kernel, of which 25 are live taps), i.e. what the vector units do; the
// "useful" rate counts the 25 live taps only.
template <size_t P, class L>
void BM_Conv(benchmark::State& bs) {
  constexpr size_t Q = 16;
  struct Data {
    alignas(32) float a[P][conv::PADDED];
    alignas(32) float w[Q][P][conv::KERNEL];
    alignas(32) float s[Q][conv::PLANE];
  };
  auto d = std::make_unique<Data>();
  std::memset(d.get(), 0, sizeof(Data));
  for (size_t p = 0; p < P; p++)
    for (size_t sq = 0; sq < 64; sq++) d->a[p][conv::cell(sq)] = float((p * 64 + sq) % 7) * 0.125f;
  for (auto& q : d->w)
    for (auto& k : q)
      for (size_t i = 0; i < conv::KERNEL; i++) k[i] = i % 8 < 5 ? 0.01f * float(i % 5) : 0.0f;
  for (auto _ : bs) {
    conv::fwd_z88P_KKPQ_88Q<P, Q, L>(d->a, d->w, d->s);
    benchmark::ClobberMemory();
  }
  const double lane_flops = 2.0 * Q * P * 64 * conv::KERNEL;
  bs.counters["flops"] =
      benchmark::Counter(lane_flops * double(bs.iterations()), benchmark::Counter::kIsRate);
  bs.counters["useful"] =
      benchmark::Counter(lane_flops * 25.0 / 40.0 * double(bs.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Conv<46, corvane::simd::Lanes8>)->Name("BM_Conv46");
BENCHMARK(BM_Conv<16, corvane::simd::Lanes8>)->Name("BM_Conv16");
BENCHMARK(BM_Conv<46, corvane::simd::scalar::Lanes8>)->Name("BM_Conv46Scalar");

}  // namespace
