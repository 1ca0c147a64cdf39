// Policy evaluation: inputs in the side-to-move frame, the forward pass on
// vector and scalar lanes, and the same bits on every instruction-set build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "policy.h"
#include "state.h"
#include "test_policy_support.h"
#include "test_support.h"

namespace corvane {
namespace {

using evaltest::bits;
using test::fen;

const char* const POSITIONS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R b KQ - 3 8",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/1P6/8/8/8/8/6p1/4K2R b K - 0 40",
};

struct Pass {
  std::unique_ptr<policy::Activations> x = std::make_unique<policy::Activations>();

  explicit Pass(const State& s) {
    uint64_t boards[12];
    policy::frame_boards(s, boards);
    policy::fill_inputs(boards, *x);
  }
};

TEST(PolicyEval, KingsAndARookGiveTheirInputPlanes) {
  Pass kings(fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1"));
  const policy::Activations& k = *kings.x;
  for (size_t p = 0; p < policy::INPUT_PLANES; p++) {
    float sum = 0;
    for (float v : k.inp[p]) sum += v;
    const float want = p == 0 || p == 6 ? 1.0f : p == 12 || p == 18 ? 5.0f : 0.0f;
    EXPECT_EQ(sum, want) << "plane " << p;
  }
  EXPECT_EQ(k.inp[0][4], 1.0f);
  EXPECT_EQ(k.inp[6][60], 1.0f);
  for (size_t i = 0; i < 12; i++) EXPECT_EQ(k.gi1[i], i == 0 || i == 6 ? 1.0f : 0.0f) << i;

  // Rook a1 behind a2 and a3: attacks a2 and b1-h1, x-rays a3 only.
  Pass rook(fen("4k3/8/8/8/8/P6K/P7/R7 w - - 0 1"));
  const policy::Activations& r = *rook.x;
  for (unsigned sq = 0; sq < 64; sq++) {
    const bool attacked = sq == 8 || (sq >= 1 && sq <= 7);
    EXPECT_EQ(r.inp[14][sq], attacked ? 1.0f : 0.0f) << sq;
    EXPECT_EQ(r.inp[25][sq], sq == 16 ? 1.0f : 0.0f) << sq;
  }
  EXPECT_EQ(r.gi1[2], 0.5f);
  EXPECT_EQ(r.gi1[5], 0.25f);
}

TEST(PolicyEval, ColourMirroredPositionsGiveTheSamePlanes) {
  auto net = policytest::random_network(7);
  for (const char* text : POSITIONS) {
    const State s = fen(text), m = fen(evaltest::flip_fen(text));
    policy::PolicyBuffer a = policy::PolicyBuffer::zero(), b = policy::PolicyBuffer::zero();
    net->initialize(s, a);
    net->initialize(m, b);
    for (size_t o = 0; o < policy::HEADS; o++)
      for (size_t sq = 0; sq < 64; sq++)
        ASSERT_EQ(bits(a.out[o][sq]), bits(b.out[o][sq])) << text << " " << o;
    // So every move scores as its mirror image does.
    auto [early, late] = s.legal_moves();
    for (const MoveList* list : {&early, &late})
      for (const Move& mv : *list) {
        const unsigned src = unsigned(mv.src), dst = unsigned(mv.dst);
        const unsigned fs = s.turn == White ? src : src ^ 56, fd = s.turn == White ? dst : dst ^ 56;
        EXPECT_EQ(net->evaluate(a, piece::kind(mv.piece), fs, fd),
                  net->evaluate(b, piece::kind(mv.piece), fs, fd));
      }
  }
}

TEST(PolicyEval, VectorPassEqualsTheScalarPassAndOverwritesTheBuffer) {
  auto net = policytest::random_network(8);
  for (const char* text : POSITIONS) {
    Pass v(fen(text)), s(fen(text));
    net->forward(*v.x);
    net->forward_reference(*s.x);
    for (size_t o = 0; o < policy::HEADS; o++)
      for (size_t sq = 0; sq < 64; sq++) ASSERT_EQ(bits(v.x->out[o][sq]), bits(s.x->out[o][sq])) << text;
    // Outputs far from zero: the activations' outer slopes and every head are in play.
    float spread = 0;
    for (const auto& plane : v.x->out)
      for (float o : plane) spread = std::max(spread, std::fabs(o));
    EXPECT_GT(spread, 0.5f) << text;

    policy::PolicyBuffer buf;
    for (auto& plane : buf.out)
      for (float& o : plane) o = std::nanf("");
    net->initialize(fen(text), buf);
    EXPECT_EQ(std::memcmp(buf.out, v.x->out, sizeof buf.out), 0) << text;
  }
}

TEST(PolicyEval, ZeroWeightsLeaveTheOutputBiases) {
  auto net = std::make_unique<policy::PolicyNetwork>();
  net->reset();
  for (size_t o = 0; o < policy::HEADS; o++)
    for (size_t sq = 0; sq < 64; sq++) net->b5[o][sq] = float(o) * 100.0f + float(sq);
  const State s = fen(POSITIONS[4]);  // Black to move, with promotions
  policy::PolicyBuffer buf;
  net->initialize(s, buf);
  auto [early, late] = s.legal_moves();
  for (const MoveList* list : {&early, &late})
    for (const Move& mv : *list) {
      const unsigned src = unsigned(mv.src) ^ 56, dst = unsigned(mv.dst) ^ 56;
      const Kind kind = piece::kind(mv.piece);
      EXPECT_EQ(net->evaluate(buf, kind, src, dst), float(kind) * 100.0f + float(dst) + 600.0f + float(src));
    }
}

// The same bits on every instruction-set build: a digest of the output
// planes of a random network (the build-independent part of the check is
// the test above; this number is what the other builds must reproduce).
TEST(PolicyEval, OutputDigestIsTheSameOnEveryBuild) {
  auto net = policytest::random_network(9);
  uint64_t digest = 1469598103934665603ULL;
  for (const char* text : POSITIONS) {
    policy::PolicyBuffer buf;
    net->initialize(fen(text), buf);
    for (const auto& plane : buf.out)
      for (float o : plane) digest = (digest ^ bits(o)) * 1099511628211ULL;
  }
  EXPECT_EQ(digest, 16583117349020193943ULL);
}

}  // namespace
}  // namespace corvane
