// Policy kernels: the 5 x 5 convolution against a naive one, its telling
// taps, and every vector kernel bit for bit against the scalar lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "conv.h"
#include "test_eval_support.h"

namespace corvane {
namespace {

using conv::KERNEL;
using conv::PADDED;
using conv::PLANE;
using Scalar = simd::scalar::Lanes8;
using evaltest::bits;

// Board planes of random values, and their padded copies.
template <size_t P>
struct Input {
  float plane[P][PLANE];
  float padded[P][PADDED];

  explicit Input(evaltest::Lcg& g) {
    for (auto& p : plane)
      for (float& v : p) v = g.uniform(1.0f);
    // zero_extend writes only the 64 board cells of each plane, so the ring around them has to be
    // cleared here. The convolution reads that ring for taps that fall off the board.
    std::memset(padded, 0, sizeof padded);
    conv::zero_extend<P>(plane, padded);
  }
};

template <size_t P, size_t Q>
void random_kernels(float (&w)[Q][P][KERNEL], evaltest::Lcg& g) {
  // A 5 x 5 kernel is stored as rows of 8 floats, with tap (dy, dx) at 8 * dy + dx. Lanes 5 to 7
  // of each row stay zero from this memset, as the loops below fill only 0 to 4.
  std::memset(w, 0, sizeof w);
  for (auto& q : w)
    for (auto& k : q)
      for (size_t dy = 0; dy < 5; dy++)
        for (size_t dx = 0; dx < 5; dx++) k[8 * dy + dx] = g.uniform(0.5f);
}

// The definition on the board itself, in double precision.
template <size_t P, size_t Q>
double naive(const float (&a)[P][PLANE], const float (&w)[Q][P][KERNEL], size_t q, int r, int f) {
  double sum = 0;
  for (size_t p = 0; p < P; p++)
    for (int dy = 0; dy < 5; dy++)
      for (int dx = 0; dx < 5; dx++) {
        // The kernel is centred on tap (2, 2), index 18, which reads the output's own square. For
        // r = 0 and dy = 0 the row is -2, off the board.
        const int rr = r + dy - 2, ff = f + dx - 2;
        // Squares off the board add nothing, which is what the zero ring of the padded planes does
        // for the real kernel.
        if (rr < 0 || rr > 7 || ff < 0 || ff > 7) continue;
        sum += double(w[q][p][8 * dy + dx]) * a[p][8 * rr + ff];
      }
  return sum;
}

// Runs the same input through the default lanes and the scalar lanes, then holds the vector result
// to two standards: close to the naive sum, and bit for bit equal to the scalar one.
template <size_t P>
void check_against_naive(uint64_t seed) {
  constexpr size_t Q = 16;
  evaltest::Lcg g(seed);
  auto in = std::make_unique<Input<P>>(g);
  // The struct lets one heap allocation hold the array while w keeps its full array type, which
  // the template parameters are matched against.
  struct Kernels {
    float w[Q][P][KERNEL];
  };
  auto k = std::make_unique<Kernels>();
  random_kernels<P, Q>(k->w, g);
  float bias[Q][PLANE], vec[Q][PLANE], ref[Q][PLANE];
  for (auto& b : bias)
    for (float& v : b) v = g.uniform(1.0f);
  // The convolution adds to what its output already holds, so both outputs start as copies of the
  // same biases.
  std::memcpy(vec, bias, sizeof vec);
  std::memcpy(ref, bias, sizeof ref);
  conv::fwd_z88P_KKPQ_88Q<P, Q>(in->padded, k->w, vec);
  conv::fwd_z88P_KKPQ_88Q<P, Q, Scalar>(in->padded, k->w, ref);
  const auto& kernels = k->w;
  for (size_t q = 0; q < Q; q++)
    for (int sq = 0; sq < 64; sq++) {
      const double want = bias[q][sq] + naive<P, Q>(in->plane, kernels, q, sq / 8, sq % 8);
      // The tolerance covers single precision rounding over 25 * P products, since the reference
      // sums in double precision.
      EXPECT_NEAR(vec[q][sq], want, 1e-4) << "P " << P << " q " << q << " square " << sq;
      EXPECT_EQ(bits(vec[q][sq]), bits(ref[q][sq])) << "P " << P << " q " << q << " square " << sq;
    }
}

TEST(PolicyConv, FiveByFiveMatchesTheNaiveConvolution) {
  check_against_naive<46>(1);
  check_against_naive<16>(2);
}

// One plane in, one out, through a kernel with a single tap of 1.
TEST(PolicyConv, SingleTapsMoveThePlane) {
  evaltest::Lcg g(3);
  Input<1> in(g);
  struct Case {
    const char* what;
    // Index 8 * dy + dx into the kernel. 36 is dy 4, dx 4, so the offset from the centre is (2,
    // 2); 11 is dy 1, dx 3, so it is (-1, 1).
    size_t tap;
    int dr, df;  // output (r, f) reads input (r + dr, f + df)
  } cases[] = {
      {"centre", 18, 0, 0}, {"corner 0", 0, -2, -2}, {"corner 36", 36, 2, 2}, {"row 1 col 3", 11, -1, 1}};
  for (const Case& c : cases) {
    float w[1][1][KERNEL] = {};
    w[0][0][c.tap] = 1.0f;
    float s[1][PLANE];
    for (size_t sq = 0; sq < 64; sq++) s[0][sq] = 0.25f;
    conv::fwd_z88P_KKPQ_88Q<1, 1>(in.padded, w, s);
    for (int r = 0; r < 8; r++)
      for (int f = 0; f < 8; f++) {
        const int rr = r + c.dr, ff = f + c.df;
        const bool inside = rr >= 0 && rr < 8 && ff >= 0 && ff < 8;
        // Exact equality is fair here: a tap of 1 and zeros elsewhere leave a single rounded
        // addition to the starting 0.25.
        const float want = 0.25f + (inside ? in.plane[0][8 * rr + ff] : 0.0f);
        EXPECT_EQ(s[0][8 * r + f], want) << c.what << " at " << r << "," << f;
      }
  }
  // Zero input leaves the biases.
  float zeros[2][PADDED] = {}, w[3][2][KERNEL];
  random_kernels<2, 3>(w, g);
  float s[3][PLANE];
  // Each cell gets its own number, so a kernel that wrote to the wrong plane or square would show.
  // Values up to 191 are exact in a float.
  for (size_t i = 0; i < 3 * PLANE; i++) s[i / PLANE][i % PLANE] = float(i);
  conv::fwd_z88P_KKPQ_88Q<2, 3>(zeros, w, s);
  for (size_t i = 0; i < 3 * PLANE; i++) EXPECT_EQ(s[i / PLANE][i % PLANE], float(i));
}

TEST(PolicyConv, ZeroExtendWritesOnlyTheBoard) {
  float ones[2][PLANE], z[2][PADDED] = {};
  for (auto& p : ones)
    for (float& v : p) v = 1.0f;
  conv::zero_extend<2>(ones, z);
  for (size_t n = 0; n < 2; n++)
    for (size_t i = 0; i < PADDED; i++) {
      // A padded plane has rows of 12 with the board at rows and columns 2 to 9, so square 0 lands
      // at 2 * 12 + 2 = 26. Cells from 144 on lie beyond the 12 x 12 area and must stay untouched
      // too.
      const size_t row = i / 12, col = i % 12;
      const bool board = i < 144 && row >= 2 && row <= 9 && col >= 2 && col <= 9;
      EXPECT_EQ(z[n][i], board ? 1.0f : 0.0f) << i;
    }
}

TEST(PolicyConv, ActivationsAtTheirKnees) {
  using V = simd::Lanes8;
  const float xs[8] = {0.0f, 1.0f, -1.0f, 0.5f, 65.0f, -129.0f, 2.0f, -0.0f};
  float act[8], sig[8];
  V::store(act, conv::relu(V::load(xs)));
  V::store(sig, conv::sigm(V::load(xs)));
  // Between -1 and 1 the value passes unchanged; beyond that the slope is 1/64. So 65 gives 1 + 64
  // / 64 = 2, -129 gives -1 - 128 / 64 = -3, and 2 gives 1 + 1 / 64.
  const float want_act[8] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 1.015625f, -0.0f};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(act[i], want_act[i]) << xs[i];
    const double x = xs[i];
    // The curve is 63/64 of x / sqrt(x * x + 1) plus a line of slope 1/64, which keeps it rising
    // for large x. For x = 1 it is about 0.0156 + 0.6961 = 0.7117.
    EXPECT_NEAR(sig[i], x / 64 + 63.0 / 64 * x / std::sqrt(x * x + 1), 1e-6) << xs[i];
    // The single-value version has to agree with the lanes to the last bit, not just within the
    // tolerance.
    EXPECT_EQ(bits(sig[i]), bits(conv::sigm_1(xs[i]))) << xs[i];
  }
}

// Random inputs with the awkward values mixed in: large magnitudes (both
// activation slopes), signed zeros, NaN and infinities.
std::vector<float> awkward(evaltest::Lcg& g, size_t n) {
  const float specials[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(), std::nanf("")};
  std::vector<float> v(n);
  for (float& x : v) {
    // Draws 0 to 7 pick a special value, 8 to 11 a uniform one of scale 3 and 12 to 15 one of
    // scale 100, so about half the entries are special.
    const uint64_t k = g.below(16);
    x = k < 8 ? specials[k] : g.uniform(k < 12 ? 3.0f : 100.0f);
  }
  return v;
}

// Runs kernel K on vector lanes and on scalar lanes over the same copy of
// the inputs and compares every output bit.
template <class Run>
void same_bits(const char* what, size_t in_floats, size_t out_floats, Run run) {
  // The seed comes from the buffer sizes, so each kernel gets the same data on every run. The
  // generator carries on across the four trials.
  evaltest::Lcg g(in_floats * 31 + out_floats);
  for (int trial = 0; trial < 4; trial++) {
    std::vector<float> in = awkward(g, in_floats);
    if (trial == 0)  // finite first, so a NaN cannot hide a difference
      for (float& x : in)
        if (!std::isfinite(x)) x = 0.5f;
    // Both outputs start with equal contents because some kernels add to them, and because cells
    // that a kernel leaves alone are compared as well.
    std::vector<float> out_v = awkward(g, out_floats), out_s = out_v;
    // The lanes object only carries its type: the callbacks take it as auto and read it back with
    // decltype.
    run(simd::Lanes8{}, in.data(), out_v.data());
    run(Scalar{}, in.data(), out_s.data());
    // NaN payloads and signs follow operand order, which the compiler may
    // swap in commutative scalar code: any NaN matches any NaN.
    for (size_t i = 0; i < out_floats; i++) {
      // A NaN on one side only is not skipped and fails the bit comparison below.
      if (std::isnan(out_v[i]) && std::isnan(out_s[i])) continue;
      ASSERT_EQ(bits(out_v[i]), bits(out_s[i])) << what << " trial " << trial << " element " << i;
    }
  }
}

TEST(PolicyConv, VectorKernelsEqualTheScalarLanes) {
  // Inputs and outputs are flat float buffers. These casts view them as planes, and each callback
  // finds its weights right behind its input planes.
  auto planes = [](float* p) { return reinterpret_cast<float(*)[PLANE]>(p); };
  auto padded = [](float* p) { return reinterpret_cast<float(*)[PADDED]>(p); };
  same_bits("fwd_z88P_KKPQ_88Q<46, 16>", 46 * PADDED + 16 * 46 * KERNEL, 16 * PLANE,
            [&](auto l, float* in, float* out) {
              using L = decltype(l);
              // Kernel lanes 5-7 zero as stored; the padding ring zero as laid out.
              float* w = in + 46 * PADDED;
              // This writes to the shared input. The vector run comes first and the scalar run
              // repeats the same zeroing, so both see identical weights.
              for (size_t i = 0; i < 16 * 46 * KERNEL; i++)
                if (i % 8 >= 5) w[i] = 0.0f;
              conv::fwd_z88P_KKPQ_88Q<46, 16, L>(padded(in), reinterpret_cast<const float(*)[46][KERNEL]>(w),
                                                 planes(out));
            });
  same_bits("fwd_z88P_KKPQ_88Q<16, 16>", 16 * PADDED + 16 * 16 * KERNEL, 16 * PLANE,
            [&](auto l, float* in, float* out) {
              using L = decltype(l);
              conv::fwd_z88P_KKPQ_88Q<16, 16, L>(
                  padded(in), reinterpret_cast<const float(*)[16][KERNEL]>(in + 16 * PADDED), planes(out));
            });
  same_bits("fwd_88P_11PQ_88Q<30, 16>", 30 * PLANE + 16 * 30, 16 * PLANE, [&](auto l, float* in, float* out) {
    conv::fwd_88P_11PQ_88Q<30, 16, decltype(l)>(
        planes(in), reinterpret_cast<const float(*)[30]>(in + 30 * PLANE), planes(out));
  });
  same_bits("fwd_88P_11P_88<128>", 128 * PLANE + 128, PLANE, [&](auto l, float* in, float* out) {
    conv::fwd_88P_11P_88<128, decltype(l)>(planes(in), in + 128 * PLANE, out);
  });
  // Neither 28 nor 34 is a multiple of 8, so this size also covers the inputs and outputs left
  // over after full groups of eight lanes.
  same_bits("fwd_P_Q<28, 34>", 28 + 34 * 28, 34, [&](auto l, float* in, float* out) {
    conv::fwd_P_Q<28, 34, decltype(l)>(in, reinterpret_cast<const float(*)[28]>(in + 28), out);
  });
  same_bits("fwd_P_Q<128, 128>", 128 + 128 * 128, 128, [&](auto l, float* in, float* out) {
    conv::fwd_P_Q<128, 128, decltype(l)>(in, reinterpret_cast<const float(*)[128]>(in + 128), out);
  });
  same_bits("relu_88N_88N<16>", 16 * PLANE, 16 * PLANE, [&](auto l, float* in, float* out) {
    conv::relu_88N_88N<16, decltype(l)>(planes(in), planes(out));
  });
  // The comparison spans whole padded planes, ring included, so a stray write outside the board by
  // one version alone would be caught.
  same_bits("relu_88N_z88N<16>", 16 * PLANE, 16 * PADDED, [&](auto l, float* in, float* out) {
    conv::relu_88N_z88N<16, decltype(l)>(planes(in), padded(out));
  });
  // The 18 factors, one per plane, lie behind the planes in the input.
  same_bits("mul_88N_N_z88N<18>", 18 * PLANE + 18, 18 * PADDED, [&](auto l, float* in, float* out) {
    conv::mul_88N_N_z88N<18, decltype(l)>(planes(in), in + 18 * PLANE, padded(out));
  });
  same_bits("add_88N_88N<16>", 16 * PLANE, 16 * PLANE, [&](auto l, float* in, float* out) {
    conv::add_88N_88N<16, decltype(l)>(planes(in), planes(out));
  });
  same_bits("pool_max_88N_N<128>", 128 * PLANE, 128,
            [&](auto l, float* in, float* out) { conv::pool_max_88N_N<128, decltype(l)>(planes(in), out); });
  same_bits("sigm_N_N<34>", 34, 34,
            [&](auto l, float* in, float* out) { conv::sigm_N_N<34, decltype(l)>(in, out); });
  // Float addition is not associative, so equal bits require both versions to add the eight lanes
  // in an equivalent order.
  same_bits("horizontal_sum", 8, 1, [&](auto l, float* in, float* out) {
    using L = decltype(l);
    out[0] = conv::horizontal_sum<L>(L::load(in));
  });
}

}  // namespace
}  // namespace corvane
