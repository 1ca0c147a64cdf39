#pragma once
// Vector vocabulary of the network code, chosen once at compile time.
//
// 16-bit integer lanes: sixteen per step with AVX2, eight with SSSE3 (the
// oldest build; it brings the rounding high multiply), one otherwise. Every
// integer operation wraps, so all widths give identical results.
//
// Single-precision lanes: eight with AVX, four otherwise. Float sums keep a
// fixed lane order per width (see dot_f32), so results are reproducible for
// a given width but may differ in the last bits between widths. Lanes8
// works in eight lanes on every build (two four-lane halves without AVX), so
// its results are the same everywhere.
//
// The scalar namespace is the reference that every vector path must equal
// bit for bit; it is compiled in every build so that tests can compare.
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__AVX2__) || defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSSE3__)
#include <tmmintrin.h>
#else
#include <emmintrin.h>
#endif

namespace corvane::simd {

#if defined(__AVX2__)
inline constexpr size_t I16_LANES = 16;
#elif defined(__SSSE3__)
inline constexpr size_t I16_LANES = 8;
#else
inline constexpr size_t I16_LANES = 1;
#endif

#if defined(__AVX__)
inline constexpr size_t F32_LANES = 8;
#else
inline constexpr size_t F32_LANES = 4;
#endif

namespace scalar {

inline int16_t add(int16_t a, int16_t b) { return int16_t(uint16_t(a) + uint16_t(b)); }
inline int16_t sub(int16_t a, int16_t b) { return int16_t(uint16_t(a) - uint16_t(b)); }
// (a * b + 2^14) >> 15 on the exact product, kept as its low 16 bits.
inline int16_t mulhrs(int16_t a, int16_t b) { return int16_t((int32_t(a) * b + 16384) >> 15); }

inline void copy_i16(int16_t* a, const int16_t* b, size_t n) {
  for (size_t i = 0; i < n; i++) a[i] = b[i];
}
inline void add_i16(int16_t* a, const int16_t* b, size_t n) {
  for (size_t i = 0; i < n; i++) a[i] = add(a[i], b[i]);
}
inline void sub_i16(int16_t* a, const int16_t* b, size_t n) {
  for (size_t i = 0; i < n; i++) a[i] = sub(a[i], b[i]);
}
inline void relu_i16(int16_t* out, const int16_t* in, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = in[i] > 0 ? in[i] : int16_t(0);
}
// Wrapping sum of mulhrs(x[j], w[j]).
inline int16_t dot_mulhrs(const int16_t* x, const int16_t* w, size_t n) {
  int16_t t = 0;
  for (size_t j = 0; j < n; j++) t = add(t, mulhrs(x[j], w[j]));
  return t;
}
inline void dot_mulhrs8(const int16_t* x, const int16_t* w, size_t n, int16_t* out) {
  for (size_t k = 0; k < 8; k++) out[k] = dot_mulhrs(x, w + k * n, n);
}

// Products accumulated in `Lanes` lanes (lane l takes j = l, l + Lanes, ...
// in ascending order), then the lanes combined: for eight lanes as
// ((a0 + a4) + (a2 + a6)) + ((a1 + a5) + (a3 + a7)), for four in order.
// n is a multiple of Lanes.
template <size_t Lanes>
inline float dot_f32(const float* x, const float* w, size_t n) {
  static_assert(Lanes == 4 || Lanes == 8);
  float a[Lanes] = {};
  for (size_t j = 0; j < n; j += Lanes)
    for (size_t l = 0; l < Lanes; l++) a[l] = a[l] + x[j + l] * w[j + l];
  if constexpr (Lanes == 8) return ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
  return ((a[0] + a[1]) + a[2]) + a[3];
}

// Eight single-precision lanes as one unit, the reference of Lanes8 below.
struct Lanes8 {
  struct T {
    float v[8];
  };
  static T load(const float* p) {
    T r;
    for (size_t l = 0; l < 8; l++) r.v[l] = p[l];
    return r;
  }
  static void store(float* p, T a) {
    for (size_t l = 0; l < 8; l++) p[l] = a.v[l];
  }
  static T splat(float x) {
    T r;
    for (float& v : r.v) v = x;
    return r;
  }
  static T zero() { return splat(0.0f); }
  static T add(T a, T b) {
    return each(a, b, [](float x, float y) { return x + y; });
  }
  static T sub(T a, T b) {
    return each(a, b, [](float x, float y) { return x - y; });
  }
  static T mul(T a, T b) {
    return each(a, b, [](float x, float y) { return x * y; });
  }
  static T div(T a, T b) {
    return each(a, b, [](float x, float y) { return x / y; });
  }
  // As the vector instructions: the second operand when either is NaN or
  // both are zero.
  static T min(T a, T b) {
    return each(a, b, [](float x, float y) { return x < y ? x : y; });
  }
  static T max(T a, T b) {
    return each(a, b, [](float x, float y) { return x > y ? x : y; });
  }
  static T sqrt(T a) {
    for (float& v : a.v) v = std::sqrt(v);
    return a;
  }
  // ((x0 + x4) + (x2 + x6)) + ((x1 + x5) + (x3 + x7)): four-lane additions only.
  static float hsum(T a) {
    const float* x = a.v;
    return ((x[0] + x[4]) + (x[2] + x[6])) + ((x[1] + x[5]) + (x[3] + x[7]));
  }

 private:
  template <class F>
  static T each(T a, T b, F f) {
    for (size_t l = 0; l < 8; l++) a.v[l] = f(a.v[l], b.v[l]);
    return a;
  }
};

}  // namespace scalar

// ---- 16-bit lanes: n is a multiple of 16 wherever these are used.
#if defined(__AVX2__)
using VI16 = __m256i;
inline VI16 load_i16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store_i16(int16_t* p, VI16 v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline VI16 add_v(VI16 a, VI16 b) { return _mm256_add_epi16(a, b); }
inline VI16 sub_v(VI16 a, VI16 b) { return _mm256_sub_epi16(a, b); }
inline VI16 relu_v(VI16 a) { return _mm256_max_epi16(a, _mm256_setzero_si256()); }
inline VI16 mulhrs_v(VI16 a, VI16 b) { return _mm256_mulhrs_epi16(a, b); }
inline VI16 zero_v() { return _mm256_setzero_si256(); }
inline __m128i fold_v(VI16 a) {
  return _mm_add_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}
#elif defined(__SSSE3__)
using VI16 = __m128i;
inline VI16 load_i16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store_i16(int16_t* p, VI16 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline VI16 add_v(VI16 a, VI16 b) { return _mm_add_epi16(a, b); }
inline VI16 sub_v(VI16 a, VI16 b) { return _mm_sub_epi16(a, b); }
inline VI16 relu_v(VI16 a) { return _mm_max_epi16(a, _mm_setzero_si128()); }
inline VI16 mulhrs_v(VI16 a, VI16 b) { return _mm_mulhrs_epi16(a, b); }
inline VI16 zero_v() { return _mm_setzero_si128(); }
inline __m128i fold_v(VI16 a) { return a; }
#endif

#if defined(__SSSE3__)
inline constexpr size_t STEP = sizeof(VI16) / 2;

inline void copy_i16(int16_t* a, const int16_t* b, size_t n) {
  for (size_t i = 0; i < n; i += STEP) store_i16(a + i, load_i16(b + i));
}
inline void add_i16(int16_t* a, const int16_t* b, size_t n) {
  for (size_t i = 0; i < n; i += STEP) store_i16(a + i, add_v(load_i16(a + i), load_i16(b + i)));
}
inline void sub_i16(int16_t* a, const int16_t* b, size_t n) {
  for (size_t i = 0; i < n; i += STEP) store_i16(a + i, sub_v(load_i16(a + i), load_i16(b + i)));
}
inline void relu_i16(int16_t* out, const int16_t* in, size_t n) {
  for (size_t i = 0; i < n; i += STEP) store_i16(out + i, relu_v(load_i16(in + i)));
}
// Sum of all lanes, folded pairwise; wrapping addition makes the grouping
// irrelevant.
inline int16_t sum_v(VI16 acc) {
  __m128i v = fold_v(acc);
  v = _mm_add_epi16(v, _mm_shuffle_epi32(v, 0x4e));
  v = _mm_add_epi16(v, _mm_shuffle_epi32(v, 0xb1));
  v = _mm_add_epi16(v, _mm_srli_epi32(v, 16));
  return int16_t(_mm_cvtsi128_si32(v));
}
inline int16_t dot_mulhrs(const int16_t* x, const int16_t* w, size_t n) {
  VI16 acc = zero_v();
  for (size_t j = 0; j < n; j += STEP) acc = add_v(acc, mulhrs_v(load_i16(x + j), load_i16(w + j)));
  return sum_v(acc);
}
// out[k] = dot_mulhrs(x, w + k * n, n) for k = 0..7, reading x once.
inline void dot_mulhrs8(const int16_t* x, const int16_t* w, size_t n, int16_t* out) {
  VI16 acc[8];
  for (VI16& a : acc) a = zero_v();
  for (size_t j = 0; j < n; j += STEP) {
    const VI16 xv = load_i16(x + j);
    for (size_t k = 0; k < 8; k++) acc[k] = add_v(acc[k], mulhrs_v(xv, load_i16(w + k * n + j)));
  }
  for (size_t k = 0; k < 8; k++) out[k] = sum_v(acc[k]);
}
#else
using scalar::add_i16;
using scalar::copy_i16;
using scalar::dot_mulhrs;
using scalar::dot_mulhrs8;
using scalar::relu_i16;
using scalar::sub_i16;
#endif

// ---- single-precision lanes: n is a multiple of F32_LANES.
inline float dot_f32(const float* x, const float* w, size_t n) {
#if defined(__AVX__)
  __m256 acc = _mm256_setzero_ps();
  for (size_t j = 0; j < n; j += 8)
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(w + j)));
  alignas(32) float a[8];
  _mm256_store_ps(a, acc);
  return ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
#else
  __m128 acc = _mm_setzero_ps();
  for (size_t j = 0; j < n; j += 4)
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(w + j)));
  alignas(16) float a[4];
  _mm_store_ps(a, acc);
  return ((a[0] + a[1]) + a[2]) + a[3];
#endif
}

// ---- eight single-precision lanes as one unit: one AVX register, or two
// SSE halves doing the same lane-wise operations. Only correctly rounded
// lane-wise operations are offered, so every build gives the bits of
// scalar::Lanes8.
inline float hsum_halves(__m128 lo, __m128 hi) {
  __m128 s = _mm_add_ps(lo, hi);           // lanes l + (l + 4)
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));  // lanes 0 + 2 and 1 + 3
  return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
}

#if defined(__AVX__)
struct Lanes8 {
  struct T {
    __m256 v;
  };
  static T load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static void store(float* p, T a) { _mm256_storeu_ps(p, a.v); }
  static T splat(float x) { return {_mm256_set1_ps(x)}; }
  static T zero() { return {_mm256_setzero_ps()}; }
  static T add(T a, T b) { return {_mm256_add_ps(a.v, b.v)}; }
  static T sub(T a, T b) { return {_mm256_sub_ps(a.v, b.v)}; }
  static T mul(T a, T b) { return {_mm256_mul_ps(a.v, b.v)}; }
  static T div(T a, T b) { return {_mm256_div_ps(a.v, b.v)}; }
  static T min(T a, T b) { return {_mm256_min_ps(a.v, b.v)}; }
  static T max(T a, T b) { return {_mm256_max_ps(a.v, b.v)}; }
  static T sqrt(T a) { return {_mm256_sqrt_ps(a.v)}; }
  static float hsum(T a) { return hsum_halves(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1)); }
};
#else
struct Lanes8 {
  struct T {
    __m128 lo, hi;
  };
  static T load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
  static void store(float* p, T a) {
    _mm_storeu_ps(p, a.lo);
    _mm_storeu_ps(p + 4, a.hi);
  }
  static T splat(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }
  static T zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
  static T add(T a, T b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
  static T sub(T a, T b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
  static T mul(T a, T b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
  static T div(T a, T b) { return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)}; }
  static T min(T a, T b) { return {_mm_min_ps(a.lo, b.lo), _mm_min_ps(a.hi, b.hi)}; }
  static T max(T a, T b) { return {_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)}; }
  static T sqrt(T a) { return {_mm_sqrt_ps(a.lo), _mm_sqrt_ps(a.hi)}; }
  static float hsum(T a) { return hsum_halves(a.lo, a.hi); }
};
#endif

}  // namespace corvane::simd
