// The policy network's training pass and the element-wise operations of its
// optimiser.
#include <cmath>
#include <cstring>

#include "conv.h"
#include "policy.h"
#include "rand.h"

namespace corvane::policy {

// ---- element-wise operations

namespace {

constexpr size_t FLOATS = sizeof(PolicyNetwork) / sizeof(float);
static_assert(FLOATS % 8 == 0);
constexpr float ADAM_EPSILON = 0x1p-20f;

using L = simd::Lanes8;

float* floats(PolicyNetwork& n) { return reinterpret_cast<float*>(&n); }
const float* floats(const PolicyNetwork& n) { return reinterpret_cast<const float*>(&n); }

// self[i] := f(self[i], rhs[i]) eight lanes at a time.
template <class F>
void each(PolicyNetwork& self, const PolicyNetwork& rhs, F f) {
  float* a = floats(self);
  const float* b = floats(rhs);
  for (size_t i = 0; i < FLOATS; i += 8) L::store(a + i, f(L::load(a + i), L::load(b + i)));
}

}  // namespace

void PolicyNetwork::scale(float x) {
  each(*this, *this, [s = L::splat(x)](L::T a, L::T) { return L::mul(a, s); });
}

void PolicyNetwork::add(const PolicyNetwork& rhs) {
  each(*this, rhs, [](L::T a, L::T b) { return L::add(a, b); });
}

void PolicyNetwork::add_scaled(const PolicyNetwork& rhs, float x) {
  each(*this, rhs, [s = L::splat(x)](L::T a, L::T b) { return L::add(a, L::mul(b, s)); });
}

void PolicyNetwork::add_square_scaled(const PolicyNetwork& rhs, float x) {
  each(*this, rhs, [s = L::splat(x)](L::T a, L::T b) { return L::add(a, L::mul(L::mul(b, b), s)); });
}

void PolicyNetwork::update(const PolicyNetwork& means, const PolicyNetwork& vars, float x) {
  float* a = floats(*this);
  const float *m = floats(means), *v = floats(vars);
  const L::T s = L::splat(x), eps = L::splat(ADAM_EPSILON);
  for (size_t i = 0; i < FLOATS; i += 8) {
    const L::T step = L::div(L::mul(s, L::load(m + i)), L::add(L::sqrt(L::load(v + i)), eps));
    L::store(a + i, L::sub(L::load(a + i), step));
  }
}

namespace {

template <size_t N>
void draw(float (&w)[N], float scale) {
  for (float& x : w) x = rand::triangular_f32() * scale;
}

// The 25 live taps of each kernel, row by row.
template <size_t N>
void draw_kernels(float (&k)[N][KERNEL], float scale) {
  for (auto& kernel : k)
    for (size_t dy = 0; dy < 5; dy++)
      for (size_t dx = 0; dx < 5; dx++) kernel[8 * dy + dx] = rand::triangular_f32() * scale;
}

}  // namespace

void PolicyNetwork::perturb() {
  // Scales 1/sqrt(fan-in), the convolutions counting their 25 taps.
  for (auto& row : cw1) draw(row, 0.35355338f);
  for (size_t q = 0; q < CHANNELS; q++) draw(gw1[q], 0.18898225f);
  for (size_t t = 0; t < TOWERS; t++) {
    for (auto& q : w2[t]) draw_kernels(q, 0.02948839f);
    for (auto& q : w3[t]) draw_kernels(q, 0.05f);
    for (auto& q : w4[t]) draw_kernels(q, 0.05f);
  }
  for (auto& head : gw5)
    for (auto& row : head) draw(row, 0.08838835f);
}

// ---- the training pass

float compress(float x) {
  const float k = x < 0.0f ? 16.0f : 1.0f;
  return x / std::sqrt(3.0f + k * x * x);
}

float d_compress(float x) {
  const float k = x < 0.0f ? 16.0f : 1.0f;
  const float v = 3.0f + k * x * x;
  return 3.0f / std::sqrt(v * v * v);
}

namespace {

constexpr float CENTIPAWNS = 100.0f;

// Piece boards in the side-to-move frame, from the record's slots: 0-5 the
// mover's King..Pawn, 6-11 the opponent's.
void record_boards(const MiniState& mini, uint64_t (&boards)[12]) {
  static constexpr Kind SLOT_KIND[16] = {King, Queen, Rook, Rook, Bishop, Bishop, Knight, Knight,
                                         Pawn, Pawn,  Pawn, Pawn, Pawn,   Pawn,   Pawn,   Pawn};
  const Color own = mini.turn();
  const unsigned flip = own == Black ? 56 : 0;
  for (uint64_t& b : boards) b = 0;
  auto put = [&](Color c, Kind k, int sq) {
    boards[(c == own ? 0 : 6) + k] |= uint64_t(1) << (unsigned(sq) ^ flip);
  };
  for (unsigned c = 0; c < 2; c++)
    for (size_t j = 0; j < 16; j++)
      if (mini.positions[c][j] >= 0) put(Color(c), SLOT_KIND[j], mini.positions[c][j]);
  // An extra entry with a square but no piece names nothing to set.
  for (const MiniState::Extra& e : mini.variable)
    if (e.square >= 0 && e.piece != Null) put(piece::color(e.piece), piece::kind(e.piece), e.square);
}

// A 16-bit score from the side to move's view, in pawns.
float pawns(int16_t score, Color turn) {
  const int16_t s = turn == Black ? int16_t(uint16_t(0) - uint16_t(score)) : score;
  return float(s) / CENTIPAWNS;
}

// The output gradient from the moves' errors; returns their summed square.
double output_gradient(const Activations& x, const MiniState& mini, uint32_t ofs, uint32_t n, Gradients& g) {
  const float hyp = pawns(mini.score, mini.turn());
  double sum = 0.0;
  for (uint32_t i = ofs; i < ofs + n; i++) {
    const import::MoveToken& m = DATASET_MOVES[i];
    const unsigned kind = (m.code >> 12) & 7, src = (m.code >> 6) & 63, dst = m.code & 63;
    const float pred = x.out[kind][dst] + x.out[6][src];
    const float diff = hyp - pred;
    const float error = compress(diff) - compress(pawns(m.score, mini.turn()));
    const float d_pred = -error * d_compress(diff);
    g.out[kind][dst] += d_pred;
    g.out[6][src] += d_pred;
    sum += double(error) * double(error);
  }
  return sum;
}

void backward_heads(const PolicyNetwork& ps, PolicyNetwork& ds, const Activations& x, Gradients& g) {
  const auto* a4_all = reinterpret_cast<const float(*)[SQUARES]>(x.a4);
  auto* d_a4_all = reinterpret_cast<float(*)[SQUARES]>(g.a4);
  conv::back_bias_88N<HEADS>(g.out, ds.b5);
  for (size_t o = 0; o < HEADS; o++) {
    conv::dot_88N_N_88_prop_N<POOLED>(a4_all, g.out[o], g.ga5);
    conv::dot_88N_N_88_prop_88N<POOLED>(x.ga5[o], g.out[o], d_a4_all);
    conv::prop_sigm_N_N<POOLED>(x.gs5[o], g.ga5, g.gs5);
    conv::back_bias_N<POOLED>(g.gs5, ds.gb5[o]);
    conv::back_P_Q<POOLED, POOLED>(x.gi5, g.gs5, ds.gw5[o]);
    conv::prop_P_Q<POOLED, POOLED>(ps.gw5[o], g.gs5, g.gi5);
    conv::back_pool_max_88N_N<POOLED>(a4_all, x.gi5, g.gi5, d_a4_all);
  }
}

void backward_towers(const PolicyNetwork& ps, PolicyNetwork& ds, const Activations& x, Gradients& g) {
  for (size_t t = 0; t < TOWERS; t++) {
    conv::prop_relu_88N_88N<CHANNELS>(x.s4[t], g.a4[t], g.s4[t]);
    conv::back_bias_88N<CHANNELS>(g.s4[t], ds.b4[t]);
    conv::back_z88P_KKPQ_88Q<CHANNELS, CHANNELS>(x.a3[t], ds.w4[t], g.s4[t]);
    conv::prop_z88P_KKPQ_88Q<CHANNELS, CHANNELS>(ps.w4[t], g.s4[t], g.a3[t]);
  }
  for (size_t t = 0; t < TOWERS; t++) {
    conv::prop_relu_88N_z88N<CHANNELS>(x.s3[t], g.a3[t], g.s3[t]);
    conv::back_bias_88N<CHANNELS>(g.s3[t], ds.b3[t]);
    conv::back_z88P_KKPQ_88Q<CHANNELS, CHANNELS>(x.a2[t], ds.w3[t], g.s3[t]);
    conv::prop_z88P_KKPQ_88Q<CHANNELS, CHANNELS>(ps.w3[t], g.s3[t], g.a2[t]);
  }
  for (size_t t = 0; t < TOWERS; t++) {
    // The residual carries the third convolution's gradient to the first's sums.
    conv::prop_relu_88N_z88N<CHANNELS>(x.s2[t], g.a2[t], g.s2[t]);
    conv::add_88N_88N<CHANNELS>(g.s4[t], g.s2[t]);
    conv::back_bias_88N<CHANNELS>(g.s2[t], ds.b2[t]);
    conv::back_z88P_KKPQ_88Q<TOWER_INPUTS, CHANNELS>(x.a1, ds.w2[t], g.s2[t]);
    // The piece planes 0-11 are not gated: their gradient is never read.
    conv::prop_z88P_KKPQ_88Q<TOWER_INPUTS, CHANNELS, simd::Lanes8, 12>(ps.w2[t], g.s2[t], g.a1);
  }
}

// Gates, gated planes and the first layer. The piece planes are not gated
// and the inputs take no gradient.
void backward_first(const PolicyNetwork& ps, PolicyNetwork& ds, const Activations& x, Gradients& g) {
  conv::mul_88N_N_z88N_prop_N<18>(x.inp + 12, g.a1 + 12, g.ga1);
  conv::mul_88N_N_z88N_prop_N<CHANNELS>(x.ca1, g.a1 + 30, g.ga1 + 18);
  conv::mul_88N_N_z88N_prop_88N<CHANNELS>(x.ga1 + 18, g.a1 + 30, g.ca1);
  conv::prop_sigm_N_N<GATES>(x.gs1, g.ga1, g.gs1);
  conv::back_bias_N<GATES>(g.gs1, ds.gb1);
  conv::back_P_Q<GLOBAL_INPUTS, GATES>(x.gi1, g.gs1, ds.gw1);
  conv::prop_P_Q<GLOBAL_INPUTS, GATES>(ps.gw1, g.gs1, g.gi1);
  conv::back_pool_max_88N_N<CHANNELS>(x.ca1, x.gi1 + 12, g.gi1 + 12, g.ca1);
  conv::prop_relu_88N_88N<CHANNELS>(x.cs1, g.ca1, g.cs1);
  conv::back_bias_88N<CHANNELS>(g.cs1, ds.cb1);
  conv::back_88P_11PQ_88Q<INPUT_PLANES, CHANNELS>(x.inp, g.cs1, ds.cw1);
}

}  // namespace

double fwdback(const PolicyNetwork& ps, PolicyNetwork& ds, const MiniState& mini, uint32_t moves_ofs,
               uint32_t num_moves, PassScratch& scratch) {
  Activations& x = scratch.x;
  Gradients& g = scratch.g;
  // 1. The forward pass, every array kept.
  uint64_t boards[12];
  record_boards(mini, boards);
  fill_inputs(boards, x);
  ps.forward(x);
  if (num_moves == 0) return 0.0;
  // 2. The moves' errors, then back through the heads, the towers and the
  // first layer.
  std::memset(static_cast<void*>(&g), 0, sizeof g);
  const double sum = output_gradient(x, mini, moves_ofs, num_moves, g);
  backward_heads(ps, ds, x, g);
  backward_towers(ps, ds, x, g);
  backward_first(ps, ds, x, g);
  return sum;
}

}  // namespace corvane::policy
