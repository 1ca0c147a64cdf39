// The 16-bit network: conversion, head choice, evaluation, symmetry, and the
// golden values that every instruction-set build must reproduce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "nnue.h"
#include "quant.h"
#include "test_bootstrap.h"
#include "test_eval_support.h"

namespace corvane {
namespace {

using evaltest::bits;
using evaltest::Lcg;

TEST(EvalQuant, ConversionRoundsHalfAwayAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int16_t (*f)(float);
    float x;
    int16_t want;
  } cases[] = {
      {quant::f32_to_i7p9, 1.0f / 1024, 1},
      {quant::f32_to_i7p9, -1.0f / 1024, -1},
      {quant::f32_to_i7p9, 0.49999997f / 512, 0},
      {quant::f32_to_i7p9, 100.0f, 32767},
      {quant::f32_to_i7p9, -100.0f, -32768},
      {quant::f32_to_i7p9, nan, 0},
      {quant::f32_to_i7p9, -0.0f, 0},
      {quant::f32_to_i7p9, 0.75f, 384},
      {quant::f32_to_i5p11, 0.5f / 2048, 1},
      {quant::f32_to_i5p11, -1.25f / 2048, -1},
      {quant::f32_to_i5p11, 16.0f, 32767},
      {quant::f32_to_i11p5, 1.5f / 32, 2},
      {quant::f32_to_i11p5, -2.5f / 32, -3},
      {quant::f32_to_i11p5, -1024.0f, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.x), c.want) << c.x;
}

// FEN with `men` men: kings on a1 and h8, then the other men taken in turn
// from White's and Black's lists (pawns first, pieces behind them).
std::string fen_with_men(int men) {
  static const char* const WHITE[] = {"a2P", "b2P", "c2P", "d2P", "e2P", "f2P", "g2P", "h2P",
                                      "b1N", "c1B", "d1Q", "e1R", "f1B", "g1N", "h1R"};
  static const char* const BLACK[] = {"a7p", "b7p", "c7p", "d7p", "e7p", "f7p", "g7p", "h7p",
                                      "a8r", "b8n", "c8b", "d8q", "e8b", "f8n", "g8r"};
  std::string grid(64, '.');
  grid[0] = 'K';
  grid[63] = 'k';
  for (int i = 0; i < men - 2; i++) {
    const char* m = i % 2 == 0 ? WHITE[i / 2] : BLACK[i / 2];
    grid[(m[1] - '1') * 8 + (m[0] - 'a')] = m[2];
  }
  std::string out;
  for (int r = 7; r >= 0; r--) {
    int empty = 0;
    for (int f = 0; f < 8; f++) {
      const char c = grid[r * 8 + f];
      if (c == '.') {
        empty++;
        continue;
      }
      if (empty) out += char('0' + empty);
      empty = 0;
      out += c;
    }
    if (empty) out += char('0' + empty);
    if (r) out += '/';
  }
  return out + " w - - 0 1";
}

class EvalQuantNet : public evaltest::NetworkGuard {};

TEST_F(EvalQuantNet, HeadFollowsTheNumberOfMen) {
  for (size_t h = 0; h < nnue::HEADS; h++) {
    std::fill(std::begin(quant::QUANTIZED.hd[h].w3), std::end(quant::QUANTIZED.hd[h].w3), 0.0f);
    quant::QUANTIZED.hd[h].b3 = float(h) + 0.5f;
  }
  const struct {
    int men;
    size_t head;
  } cases[] = {{2, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {24, 2}, {25, 3}, {32, 3}};
  for (const auto& c : cases) {
    State s = evaltest::position(fen_with_men(c.men));
    ASSERT_EQ(s.men(), unsigned(c.men));
    EXPECT_EQ(s.head_index(), c.head) << c.men;
    EXPECT_EQ(s.evaluate(), float(c.head) + 0.5f) << c.men;
  }
}

// The evaluation written out plainly: 32-bit sums cut to 16 bits at the end
// wrap exactly as 16-bit sums do.
float plain_evaluate(const State& s) {
  const quant::QuantizedHead& q = quant::QUANTIZED.hd[s.head_index()];
  const Accumulator& e = s.s1.back();
  float out = 0.0f;
  for (size_t k = 0; k < 8; k++) {
    int32_t t = q.b2[k];
    for (size_t j = 0; j < 512; j++) {
      int32_t x = std::clamp<int16_t>(e.v[j < 256 ? s.turn : !s.turn][j % 256], 0, 512);
      t += (x * q.w2[k][j / 256][j % 256] + 16384) >> 15;
    }
    float a = float(int16_t(t)) * 0.03125f;
    out = out + q.w3[k] * std::clamp(a, 0.0f, 1.0f);
  }
  return out + q.b3;
}

TEST_F(EvalQuantNet, EvaluateMatchesThePlainFormulaOnRandomEntries) {
  Lcg g(17);
  State s = evaltest::position("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1");
  for (int round = 0; round < 300; round++) {
    quant::QuantizedHead& q = quant::QUANTIZED.hd[s.head_index()];
    for (auto& k : q.w2)
      for (auto& half : k)
        for (int16_t& w : half) w = g.i16();
    for (size_t k = 0; k < 8; k++) {
      q.b2[k] = g.i16();
      q.w3[k] = g.uniform(1.0f);
    }
    q.b3 = g.uniform(1.0f);
    // Full-range lanes: negative (wrapped) ones must count as 0, those above
    // 512 (one) as 512.
    for (auto& half : s.s1.back().v)
      for (int16_t& v : half) v = g.i16();
    ASSERT_EQ(bits(s.evaluate()), bits(plain_evaluate(s))) << round;
  }
}

TEST_F(EvalQuantNet, MirroredPositionsEvaluateAlike) {
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQ1RK1 w - - 6 5",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "6k1/5ppp/8/8/8/8/1Q3PPP/6K1 b - - 0 1",
  };
  for (int net = 0; net < 2; net++) {
    if (net == 1) install(*evaltest::random_network(8));
    for (const char* f : fens) {
      State a = evaltest::position(f);
      State b = evaltest::position(evaltest::flip_fen(f));
      EXPECT_EQ(bits(a.evaluate()), bits(b.evaluate())) << f;
      // The float pass adds White's pieces first, so the mirror rounds its
      // sums in another order.
      EXPECT_NEAR(nnue::NETWORK.evaluate(a, a.head_index()), nnue::NETWORK.evaluate(b, b.head_index()), 1e-5)
          << f;
    }
  }
}

// ---- the built-in network

TEST(EvalBootstrap, ScoresAreMaterialInPawns) {
  const corvane::test::Bootstrap bootstrap;  // material scores the fixture relies on
  const struct {
    const char* fen;
    float lo, hi;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", -0.05f, 0.05f},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", -0.05f, 0.05f},
      {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 8.5f, 9.5f},
      {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", -9.5f, -8.5f},
      {"rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQq - 0 1", -5.5f, -4.5f},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1BQKBNR w KQkq - 0 1", -3.5f, -2.5f},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0.9f, 1.2f},
      // Beyond a pawn the difference is resolved more coarsely, and it
      // saturates at 15 pawns.
      {"4k3/8/8/8/8/8/8/QR2K3 w - - 0 1", 13.8f, 14.5f},
      {"4k3/8/8/8/8/8/8/QR2K3 b - - 0 1", -14.5f, -13.8f},
      {"3qk3/8/8/8/8/8/8/QQ2K3 w - - 0 1", 8.8f, 9.4f},
      {"4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1", 15.0f, 15.0f},
  };
  for (const auto& c : cases) {
    State s = evaltest::position(c.fen);
    const float q = s.evaluate();
    EXPECT_GE(q, c.lo) << c.fen;
    EXPECT_LE(q, c.hi) << c.fen;
    // The floating-point pass agrees up to the fixed-point rounding.
    EXPECT_NEAR(nnue::NETWORK.evaluate(s, s.head_index()), q, 0.05f) << c.fen;
  }
}

// Worst cases over every reachable material (each pawn promoted to the most
// extreme piece, every piece on its most extreme square) stay inside 16 bits:
// no accumulator lane and no intermediate output ever wraps.
TEST(EvalBootstrap, SixteenBitRangesHoldForEveryMaterial) {
  const quant::QuantizedNetwork& q = quant::QUANTIZED;
  int32_t lane_max[256] = {};  // largest activated lane over all bodies
  for (const quant::QuantizedBody& b : q.rn) {
    for (size_t n = 0; n < 256; n++) {
      int32_t lo = b.b1[n], hi = b.b1[n];
      for (size_t side = 0; side < 2; side++) {
        int32_t kmin[6], kmax[6];
        for (size_t kind = 0; kind < 6; kind++) {
          kmin[kind] = 32767, kmax[kind] = -32768;
          for (size_t sq = 0; sq < 64; sq++) {
            if (kind == Pawn && (sq < 8 || sq >= 56)) continue;
            kmin[kind] = std::min<int32_t>(kmin[kind], b.w1[side][64 * kind + sq][n]);
            kmax[kind] = std::max<int32_t>(kmax[kind], b.w1[side][64 * kind + sq][n]);
          }
        }
        // One king; the queen, two rooks, two bishops, two knights (each may
        // be gone); eight pawns, each gone, a pawn or any promoted piece.
        const int count[6] = {1, 1, 2, 2, 2, 0};
        lo += kmin[King], hi += kmax[King];
        int32_t slot_lo = 0, slot_hi = 0;
        for (size_t kind = Queen; kind <= Pawn; kind++) {
          lo += count[kind] * std::min(kmin[kind], 0);
          hi += count[kind] * std::max(kmax[kind], 0);
          slot_lo = std::min(slot_lo, kmin[kind]);
          slot_hi = std::max(slot_hi, kmax[kind]);
        }
        lo += 8 * slot_lo, hi += 8 * slot_hi;
      }
      ASSERT_GE(lo, -32768) << n;
      ASSERT_LE(hi, 32767) << n;
      lane_max[n] = std::max(lane_max[n], hi);
    }
  }
  for (const quant::QuantizedHead& h : q.hd) {
    for (size_t k = 0; k < 8; k++) {
      int32_t lo = h.b2[k], hi = h.b2[k];
      for (size_t j = 0; j < 512; j++) {
        const int32_t w = h.w2[k][j / 256][j % 256], x = std::clamp(lane_max[j % 256], 0, 512);
        const int32_t t = (x * w + 16384) >> 15, zero = 16384 >> 15;
        lo += std::min(t, zero), hi += std::max(t, zero);
      }
      ASSERT_GE(lo, -32768) << k;
      ASSERT_LE(hi, 32767) << k;
    }
  }
}

// ---- golden values: every build must print these bits

const char* const GOLDEN_FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQ1RK1 b - - 6 5",
    "r4rk1/1pp2ppp/p1n5/4p3/4P3/P1N5/1PP2PPP/R4RK1 b - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/6K1 w - - 0 1",
    "8/8/3k4/8/8/4K3/8/7q w - - 0 1",
};

// State::evaluate: the same in every build.
const uint32_t GOLDEN_QUANT[] = {0x3eb97a4c, 0x3e5590ae, 0x3edd77d0, 0x3c726440,
                                 0xbf757502, 0xbf33353c, 0xbf012123, 0xbe9cdea2};
// Network::evaluate: fixed per float lane count (eight with AVX, four without).
const uint32_t GOLDEN_FLOAT8[] = {0x3ed41d7e, 0x3e347520, 0x3eda4c20, 0x3e2d15f8,
                                  0xbf805160, 0xbf43fd64, 0xbed8d44a, 0xbec41474};
const uint32_t GOLDEN_FLOAT4[] = {0x3ed41d78, 0x3e347520, 0x3eda4c20, 0x3e2d15f6,
                                  0xbf805160, 0xbf43fd62, 0xbed8d44b, 0xbec41474};

class EvalGolden : public evaltest::NetworkGuard {};

TEST_F(EvalGolden, EvaluationsOfAFixedNetwork) {
  install(*evaltest::random_network(2024));
  const uint32_t* golden_float = simd::F32_LANES == 8 ? GOLDEN_FLOAT8 : GOLDEN_FLOAT4;
  for (size_t i = 0; i < std::size(GOLDEN_FENS); i++) {
    State s = evaltest::position(GOLDEN_FENS[i]);
    const float q = s.evaluate(), f = nnue::NETWORK.evaluate(s, s.head_index());
    EXPECT_EQ(bits(q), GOLDEN_QUANT[i]) << GOLDEN_FENS[i] << ": " << q;
    EXPECT_EQ(bits(f), golden_float[i]) << GOLDEN_FENS[i] << ": " << f;
  }
}

}  // namespace
}  // namespace corvane
