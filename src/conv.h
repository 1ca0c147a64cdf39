#pragma once
// Array kernels of the policy network over 8 x 8 planes, in eight
// single-precision lanes.
//
// Plane: float[64] by square 8 r + f. Padded plane: float[152], a 12 x 12
// grid row by row with square (r, f) at 26 + 12 r + f and zeros round the
// board two deep, plus 8 spare zeros that the last unaligned eight-lane
// reads reach (element 146). The caller zeroes a padded plane in full and
// the kernels write only its 64 board cells. Kernel: float[40], five rows of
// eight, element 8 dy + dx; lanes dx = 5..7 are zero, which makes each row
// product a five-tap one.
//
// Every kernel is a template over its lane type L: simd::Lanes8 (the
// default) or simd::scalar::Lanes8, the reference it must equal bit for bit.
// "+=" kernels accumulate: the caller preloads the biases.
#include <cstddef>

#include "simd.h"

namespace corvane::conv {

inline constexpr size_t PLANE = 64;
inline constexpr size_t PADDED = 152;
inline constexpr size_t PADDED_ROW = 12;
inline constexpr size_t KERNEL = 40;

// Padded index of square sq.
constexpr size_t cell(size_t sq) { return 26 + PADDED_ROW * (sq / 8) + sq % 8; }

inline constexpr float SLOPE = 0.015625f;  // 1/64, the slopes beyond [-1, 1]
inline constexpr float KNEE = 0.984375f;   // 63/64

// ---- activations: act(x) = min(max(x, x/64 - 63/64), x/64 + 63/64), the
// identity on [-1, 1]; sigm(x) = x/64 + (63/64) x / sqrt(x x + 1).

template <class L = simd::Lanes8>
typename L::T relu(typename L::T x) {
  const typename L::T s = L::mul(x, L::splat(SLOPE));
  return L::min(L::max(x, L::sub(s, L::splat(KNEE))), L::add(s, L::splat(KNEE)));
}

template <class L = simd::Lanes8>
typename L::T sigm(typename L::T x) {
  const typename L::T root = L::sqrt(L::add(L::mul(x, x), L::splat(1.0f)));
  return L::add(L::mul(x, L::splat(SLOPE)), L::div(L::mul(L::splat(KNEE), x), root));
}

// One lane of sigm, computed as the lanes compute it.
inline float sigm_1(float x) { return x * SLOPE + (KNEE * x) / std::sqrt(x * x + 1.0f); }

template <class L = simd::Lanes8>
float horizontal_sum(typename L::T x) {
  return L::hsum(x);
}

// ---- layout

// z[n][cell(sq)] := b[n][sq], one board row at a time.
template <size_t N>
void zero_extend(const float (*b)[PLANE], float (*z)[PADDED]) {
  for (size_t n = 0; n < N; n++)
    for (size_t r = 0; r < 8; r++)
      for (size_t f = 0; f < 8; f++) z[n][cell(8 * r + f)] = b[n][8 * r + f];
}

// ---- 5 x 5 convolution: s[q][8 r + f] += sum over p, dy, dx of
// w[q][p][8 dy + dx] * a[p][12 (r + dy) + f + dx], the cross-correlation
// centred on the square (tap (dy, dx) reads board row r + dy - 2, column
// f + dx - 2), kernels not mirrored.
template <size_t P, size_t Q, class L = simd::Lanes8>
void fwd_z88P_KKPQ_88Q(const float (*a)[PADDED], const float (*w)[P][KERNEL], float (*s)[PLANE]) {
  using T = typename L::T;
  for (size_t q = 0; q < Q; q++) {
    for (size_t r = 0; r < 8; r++) {
      // One board row's accumulators stay in registers over all planes; each
      // accumulator still takes the planes in order.
      T acc[8];
      for (T& x : acc) x = L::zero();
      for (size_t p = 0; p < P; p++) {
        const T k0 = L::load(w[q][p]), k1 = L::load(w[q][p] + 8), k2 = L::load(w[q][p] + 16);
        const T k3 = L::load(w[q][p] + 24), k4 = L::load(w[q][p] + 32);
        const float* in = a[p] + PADDED_ROW * r;
        for (size_t f = 0; f < 8; f++) {
          const T p0 = L::mul(k0, L::load(in + f));
          const T p1 = L::mul(k1, L::load(in + PADDED_ROW + f));
          const T p2 = L::mul(k2, L::load(in + 2 * PADDED_ROW + f));
          const T p3 = L::mul(k3, L::load(in + 3 * PADDED_ROW + f));
          const T p4 = L::mul(k4, L::load(in + 4 * PADDED_ROW + f));
          acc[f] = L::add(L::add(p2, acc[f]), L::add(L::add(p3, p4), L::add(p0, p1)));
        }
      }
      for (size_t f = 0; f < 8; f++) s[q][8 * r + f] += L::hsum(acc[f]);
    }
  }
}

// Compiled in conv.cpp.
extern template void fwd_z88P_KKPQ_88Q<46, 16, simd::Lanes8>(const float (*)[PADDED],
                                                             const float (*)[46][KERNEL], float (*)[PLANE]);
extern template void fwd_z88P_KKPQ_88Q<16, 16, simd::Lanes8>(const float (*)[PADDED],
                                                             const float (*)[16][KERNEL], float (*)[PLANE]);
extern template void fwd_z88P_KKPQ_88Q<46, 16, simd::scalar::Lanes8>(const float (*)[PADDED],
                                                                     const float (*)[46][KERNEL],
                                                                     float (*)[PLANE]);
extern template void fwd_z88P_KKPQ_88Q<16, 16, simd::scalar::Lanes8>(const float (*)[PADDED],
                                                                     const float (*)[16][KERNEL],
                                                                     float (*)[PLANE]);

// ---- 1 x 1 convolutions and dense layers

// s[sq] += sum over p of w[p] * a[p][sq], p ascending, eight squares at a time.
template <size_t P, class L = simd::Lanes8>
void fwd_88P_11P_88(const float (*a)[PLANE], const float* w, float* s) {
  for (size_t sq = 0; sq < PLANE; sq += 8) {
    typename L::T acc = L::load(s + sq);
    for (size_t p = 0; p < P; p++) acc = L::add(acc, L::mul(L::splat(w[p]), L::load(a[p] + sq)));
    L::store(s + sq, acc);
  }
}

// s[q] += sum over p of w[q][p] * a[p], square by square.
template <size_t P, size_t Q, class L = simd::Lanes8>
void fwd_88P_11PQ_88Q(const float (*a)[PLANE], const float (*w)[P], float (*s)[PLANE]) {
  for (size_t q = 0; q < Q; q++) fwd_88P_11P_88<P, L>(a, w[q], s[q]);
}

// Dot product: eight-lane products over the groups of eight, their
// horizontal sum, then the remainder product by product.
template <size_t P, class L = simd::Lanes8>
float fwd_P_1(const float* a, const float* w) {
  constexpr size_t BODY = P / 8 * 8;
  typename L::T acc = L::zero();
  for (size_t i = 0; i < BODY; i += 8) acc = L::add(acc, L::mul(L::load(a + i), L::load(w + i)));
  float sum = L::hsum(acc);
  for (size_t i = BODY; i < P; i++) sum += a[i] * w[i];
  return sum;
}

// s[q] += a . w[q].
template <size_t P, size_t Q, class L = simd::Lanes8>
void fwd_P_Q(const float* a, const float (*w)[P], float* s) {
  for (size_t q = 0; q < Q; q++) s[q] += fwd_P_1<P, L>(a, w[q]);
}

// ---- element-wise kernels

// a[n][sq] := act(s[n][sq]).
template <size_t N, class L = simd::Lanes8>
void relu_88N_88N(const float (*s)[PLANE], float (*a)[PLANE]) {
  for (size_t n = 0; n < N; n++)
    for (size_t sq = 0; sq < PLANE; sq += 8) L::store(a[n] + sq, relu<L>(L::load(s[n] + sq)));
}

// a[n][cell(sq)] := act(s[n][sq]); the rest of a untouched.
template <size_t N, class L = simd::Lanes8>
void relu_88N_z88N(const float (*s)[PLANE], float (*a)[PADDED]) {
  for (size_t n = 0; n < N; n++)
    for (size_t r = 0; r < 8; r++) L::store(a[n] + cell(8 * r), relu<L>(L::load(s[n] + 8 * r)));
}

// Gating into padded planes: z[n][cell(sq)] := g[n] * a[n][sq].
template <size_t N, class L = simd::Lanes8>
void mul_88N_N_z88N(const float (*a)[PLANE], const float* g, float (*z)[PADDED]) {
  for (size_t n = 0; n < N; n++)
    for (size_t r = 0; r < 8; r++)
      L::store(z[n] + cell(8 * r), L::mul(L::splat(g[n]), L::load(a[n] + 8 * r)));
}

// s[n][sq] += a[n][sq].
template <size_t N, class L = simd::Lanes8>
void add_88N_88N(const float (*a)[PLANE], float (*s)[PLANE]) {
  for (size_t n = 0; n < N; n++)
    for (size_t sq = 0; sq < PLANE; sq += 8)
      L::store(s[n] + sq, L::add(L::load(s[n] + sq), L::load(a[n] + sq)));
}

// m[n] := the largest of a[n][0..63]: lane-wise over the eight rows, then
// the lanes in a fixed order, so NaN and signed zeros come out alike on
// every path.
template <size_t N, class L = simd::Lanes8>
void pool_max_88N_N(const float (*a)[PLANE], float* m) {
  for (size_t n = 0; n < N; n++) {
    typename L::T acc = L::load(a[n]);
    for (size_t sq = 8; sq < PLANE; sq += 8) acc = L::max(acc, L::load(a[n] + sq));
    float lanes[8];
    L::store(lanes, acc);
    float best = lanes[0];
    for (size_t l = 1; l < 8; l++) best = best > lanes[l] ? best : lanes[l];
    m[n] = best;
  }
}

// a[n] := sigm(s[n]), eight at a time, the remainder one by one.
template <size_t N, class L = simd::Lanes8>
void sigm_N_N(const float* s, float* a) {
  constexpr size_t BODY = N / 8 * 8;
  for (size_t n = 0; n < BODY; n += 8) L::store(a + n, sigm<L>(L::load(s + n)));
  for (size_t n = BODY; n < N; n++) a[n] = sigm_1(s[n]);
}

}  // namespace corvane::conv
