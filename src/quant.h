#pragma once
// 16-bit copy of the value network that every search evaluation reads.
// State::evaluate, State::initialize_nnue and State::head_index are declared
// in state.h and defined in quant.cpp.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "color.h"
#include "nnue.h"
#include "simd.h"

namespace corvane {
struct State;
}

namespace corvane::quant {

// Round half away from zero (adding the largest float below one half keeps
// values just under .5 from rounding up), clamp to 16 bits; NaN gives 0.
inline int16_t f32_to_fixed(float x, float scale) {
  float y = x * scale;
  y = y + (std::signbit(y) ? -0.49999997f : 0.49999997f);
  y = std::trunc(y);
  if (y != y) return 0;
  if (y < -32768.0f) return -32768;
  if (y > 32767.0f) return 32767;
  return int16_t(y);
}
inline int16_t f32_to_i7p9(float x) { return f32_to_fixed(x, 512.0f); }
inline int16_t f32_to_i5p11(float x) { return f32_to_fixed(x, 2048.0f); }
inline int16_t f32_to_i11p5(float x) { return f32_to_fixed(x, 32.0f); }

// First layer in 9 fractional bits: w1 as in nnue::NetworkBody, b1 likewise.
struct alignas(32) QuantizedBody {
  int16_t w1[2][nnue::ROWS][nnue::HIDDEN];
  int16_t b1[nnue::HIDDEN];

  static void from(const nnue::NetworkBody& body, QuantizedBody& out);
};

// w2 in 11 fractional bits, b2 in 5 (the scale of a mulhrs product of an
// activated lane and a w2 weight); w3 and b3 stay single precision.
struct alignas(32) QuantizedHead {
  int16_t w2[nnue::OUTPUTS][2][nnue::HIDDEN];
  int16_t b2[nnue::OUTPUTS];
  float w3[nnue::OUTPUTS];
  float b3;

  static void from(const nnue::NetworkHead& head, QuantizedHead& out);
};

// About 2 MB: static or heap only.
struct alignas(32) QuantizedNetwork {
  QuantizedBody rn[nnue::REGIONS];
  QuantizedHead hd[nnue::HEADS];

  static std::unique_ptr<QuantizedNetwork> from(const nnue::Network& net);
};

// Read by every search thread without locks; written only while no search
// runs (start-up and "load"), by initialize_quantized.
extern QuantizedNetwork QUANTIZED;

// QUANTIZED := from(nnue::NETWORK).
void initialize_quantized();

// Accumulator half of `perspective` from scratch with body rdx: b1, then the
// rows of White's pieces and of Black's, kinds King to Pawn, squares ascending.
void refresh_half(const State& state, Color perspective, size_t rdx, int16_t* out);

// Pawns to centipawns: × 100 in single precision, then as f32_to_fixed.
inline int16_t to_centipawns(float pawns) { return f32_to_fixed(pawns, 100.0f); }

// Row operations on 256 lanes, wrapping.
inline void simd_copy(int16_t* a, const int16_t* b) { simd::copy_i16(a, b, nnue::HIDDEN); }
inline void simd_incr(int16_t* a, const int16_t* b) { simd::add_i16(a, b, nnue::HIDDEN); }
inline void simd_decr(int16_t* a, const int16_t* b) { simd::sub_i16(a, b, nnue::HIDDEN); }

}  // namespace corvane::quant
