// The vector paths against the scalar reference, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "simd.h"
#include "test_eval_support.h"

namespace corvane {
namespace {

using evaltest::Lcg;

// Random lanes with the extremes mixed in, where wrapping and the rounding
// multiply are most likely to go wrong.
void fill(Lcg& g, int16_t* p, size_t n) {
  static constexpr int16_t EDGE[] = {-32768, -32767, -1, 0, 1, 16384, 32767};
  for (size_t i = 0; i < n; i++) p[i] = g.below(4) == 0 ? EDGE[g.below(7)] : g.i16();
}

TEST(EvalSimd, MulhrsRoundsTheExactProduct) {
  struct Case {
    int16_t a, b, want;
  } cases[] = {
      {16384, 1, 1},             // exactly one half rounds up
      {-16384, 1, 0},            // minus one half rounds up too
      {16383, 1, 0},             // just below one half
      {-32768, -32768, -32768},  // 2^15 keeps only its low 16 bits
      {32767, 32767, 32766},
      {1000, -3000, -92},
  };
  for (const Case& c : cases) EXPECT_EQ(simd::scalar::mulhrs(c.a, c.b), c.want) << c.a << " * " << c.b;
}

TEST(EvalSimd, ActivationClampsToOne) {
  alignas(32) int16_t in[16] = {-32768, -1, 0, 1, 511, 512, 513, 32767, 300, -300, 512, 0, 7, 1000, -5, 256};
  alignas(32) int16_t out[16];
  simd::clip_i16(out, in, 16);
  const int16_t want[16] = {0, 0, 0, 1, 511, 512, 512, 512, 300, 0, 512, 0, 7, 512, 0, 256};
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(out[i], want[i]) << in[i];
}

TEST(EvalSimd, IntegerPathsEqualScalar) {
  Lcg g(7);
  alignas(32) int16_t a[512], b[512], v[512], s[512];
  for (int round = 0; round < 2000; round++) {
    fill(g, a, 512);
    fill(g, b, 512);
    std::memcpy(v, a, sizeof a);
    std::memcpy(s, a, sizeof a);
    simd::add_i16(v, b, 256);
    simd::scalar::add_i16(s, b, 256);
    ASSERT_EQ(std::memcmp(v, s, 512), 0);
    simd::sub_i16(v, b + 256, 256);
    simd::scalar::sub_i16(s, b + 256, 256);
    ASSERT_EQ(std::memcmp(v, s, 512), 0);
    simd::clip_i16(v, a, 512);
    simd::scalar::clip_i16(s, a, 512);
    ASSERT_EQ(std::memcmp(v, s, sizeof v), 0);
    simd::copy_i16(v, b, 256);
    ASSERT_EQ(std::memcmp(v, b, 512), 0);
    // Activated lanes (0 to 512) against full-range weights.
    simd::scalar::clip_i16(a, a, 512);
    ASSERT_EQ(simd::dot_mulhrs(a, b, 512), simd::scalar::dot_mulhrs(a, b, 512));
    int16_t eight[8];
    simd::dot_mulhrs8(a, b, 64, eight);  // eight rows of 64 weights
    for (size_t k = 0; k < 8; k++) ASSERT_EQ(eight[k], simd::scalar::dot_mulhrs(a, b + 64 * k, 64));
  }
}

TEST(EvalSimd, FloatDotEqualsScalarOfTheSameWidth) {
  Lcg g(11);
  alignas(32) float x[512], w[512];
  for (int round = 0; round < 2000; round++) {
    for (size_t i = 0; i < 512; i++) {
      x[i] = g.uniform(100.0f);
      w[i] = g.uniform(1.0f);
    }
    float v = simd::dot_f32(x, w, 512);
    float s =
        simd::F32_LANES == 8 ? simd::scalar::dot_f32<8>(x, w, 512) : simd::scalar::dot_f32<4>(x, w, 512);
    ASSERT_EQ(evaltest::bits(v), evaltest::bits(s));
    v = simd::dot_f32(x, w, 8);
    s = simd::F32_LANES == 8 ? simd::scalar::dot_f32<8>(x, w, 8) : simd::scalar::dot_f32<4>(x, w, 8);
    ASSERT_EQ(evaltest::bits(v), evaltest::bits(s));
  }
}

TEST(EvalSimd, InterleavedSumsEqualScalar) {
  Lcg g(13);
  alignas(32) float x[512], w[8 * 512];
  for (int round = 0; round < 200; round++) {
    for (float& v : x) v = g.uniform(2.0f);
    for (float& v : w) v = g.uniform(1.0f);
    float v[8], s[8];
    for (size_t k = 0; k < 8; k++) v[k] = s[k] = g.uniform(1.0f);
    simd::accumulate8_f32(v, x, w, 512);
    simd::accumulate8_f32<simd::scalar::Lanes8>(s, x, w, 512);
    for (size_t k = 0; k < 8; k++) ASSERT_EQ(evaltest::bits(v[k]), evaltest::bits(s[k])) << k;
  }
}

// The eight-lane combination order is fixed: values chosen so that any other
// grouping loses or keeps the small terms differently.
TEST(EvalSimd, EightLaneCombinationOrder) {
  const float one[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const float x[8] = {1e8f, 1.0f, -1e8f, 1.0f, 3.0f, 1.0f, 5.0f, 1.0f};
  // ((1e8 + 3) + (-1e8 + 5)) + ((1 + 1) + (1 + 1)): floats near 1e8 are 8
  // apart, so 1e8 + 3 rounds to 1e8 and -1e8 + 5 to -1e8 + 8, giving 8 + 4.
  // Summing in sequence would give 11, in adjacent pairs 10.
  EXPECT_EQ(simd::scalar::dot_f32<8>(x, one, 8), 12.0f);
}

}  // namespace
}  // namespace corvane
