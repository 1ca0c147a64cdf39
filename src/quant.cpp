/*
 * Converts the float network to 16-bit fixed point and evaluates positions with that copy.
 * initialize_quantized fills the shared QUANTIZED, from which refresh_half builds one accumulator
 * half per colour; evaluate then runs the output layers on the newest stack entry. QUANTIZED must
 * therefore be filled before initialize_nnue, and the stack must hold an entry before evaluate.
 */
#include "quant.h"

#include <algorithm>
#include <bit>

#include "state.h"

namespace corvane::quant {

QuantizedNetwork QUANTIZED;

void QuantizedBody::from(const nnue::NetworkBody& body, QuantizedBody& out) {
  const float* w = &body.w1[0][0][0];
  int16_t* q = &out.w1[0][0][0];
  // Source and destination are walked as flat arrays, so both must keep the same dimension order.
  for (size_t i = 0; i < 2 * nnue::ROWS * nnue::HIDDEN; i++) q[i] = f32_to_i7p9(w[i]);
  for (size_t n = 0; n < nnue::HIDDEN; n++) out.b1[n] = f32_to_i7p9(body.b1[n]);
}

void QuantizedHead::from(const nnue::NetworkHead& head, QuantizedHead& out) {
  const float* w = &head.w2[0][0][0];
  int16_t* q = &out.w2[0][0][0];
  for (size_t i = 0; i < nnue::OUTPUTS * 2 * nnue::HIDDEN; i++) q[i] = f32_to_i5p11(w[i]);
  for (size_t k = 0; k < nnue::OUTPUTS; k++) {
    out.b2[k] = f32_to_i11p5(head.b2[k]);
    out.w3[k] = head.w3[k];
  }
  out.b3 = head.b3;
}

std::unique_ptr<QuantizedNetwork> QuantizedNetwork::from(const nnue::Network& net) {
  auto out = std::make_unique<QuantizedNetwork>();
  for (size_t r = 0; r < nnue::REGIONS; r++) QuantizedBody::from(net.rn[r], out->rn[r]);
  for (size_t h = 0; h < nnue::HEADS; h++) QuantizedHead::from(net.hd[h], out->hd[h]);
  return out;
}

// Built on the heap, then copied whole; later changes to nnue::NETWORK take effect only when this
// runs again.
void initialize_quantized() { QUANTIZED = *QuantizedNetwork::from(nnue::NETWORK); }

void refresh_half(const State& state, Color perspective, size_t rdx, int16_t* out) {
  const QuantizedBody& body = QUANTIZED.rn[rdx];
  simd_copy(out, body.b1);
  for (Color c : {White, Black}) {
    const size_t side = c == perspective ? 0 : 1;
    for (unsigned kind = King; kind <= Pawn; kind++) {
      for (uint64_t bb = state.boards[c + Kind(kind)]; bb != 0; bb &= bb - 1) {
        unsigned sq = unsigned(std::countr_zero(bb));
        // Black's squares are mirrored by rank in both perspectives; only side tells own pieces
        // from the opponent's. A black queen on d8 (59) uses row 64 + 3 = 67.
        simd_incr(out, body.w1[side][64 * kind + (c == White ? sq : sq ^ 56)]);
      }
    }
  }
}

}  // namespace corvane::quant

namespace corvane {

void State::initialize_nnue() {
  // Room for any search line, so that apply never reallocates the stack.
  s1.clear();
  s1.reserve(512);
  s1.emplace_back();
  quant::refresh_half(*this, White, nnue::king_region(king_square(White)), s1[0].v[White]);
  quant::refresh_half(*this, Black, nnue::king_region(king_square(Black) ^ 56), s1[0].v[Black]);
}

size_t State::head_index() const {
  // 1-8 men: 0, 9-16: 1, 17-24: 2, 25 and more: 3.
  return std::min<size_t>((size_t(men()) - 1) >> 3, 3);
}

float State::evaluate() const {
  // 1. Head by men, top accumulator entry.
  const quant::QuantizedHead& head = quant::QUANTIZED.hd[head_index()];
  const Accumulator& e = s1.back();
  // 2. Activation, the side to move's perspective first; no upper clip.
  alignas(32) int16_t x[2 * nnue::HIDDEN];
  simd::relu_i16(x, e.v[turn], nnue::HIDDEN);
  simd::relu_i16(x + nnue::HIDDEN, e.v[!turn], nnue::HIDDEN);
  // 3. Intermediate outputs in wrapping 16-bit arithmetic, then the output
  // layer in single precision, outputs in order.
  int16_t t[nnue::OUTPUTS];
  // Fractional bits 9 + 11 - 15 leave 5: activation 1.0 (512) times weight 1.0 (2048) gives 32,
  // which the factor 0.03125 below turns back into 1.0.
  simd::dot_mulhrs8(x, &head.w2[0][0][0], 2 * nnue::HIDDEN, t);
  float out = 0.0f;
  for (size_t k = 0; k < nnue::OUTPUTS; k++) {
    const int16_t s2 = simd::scalar::add(t[k], head.b2[k]);
    float a = float(s2) * 0.03125f;
    if (a < 0.0f) a = 0.0f;
    out = out + head.w3[k] * a;
  }
  return out + head.b3;
}

}  // namespace corvane
