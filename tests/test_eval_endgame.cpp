// Static evaluation: fifty-move rule, bare-king rules, rounding.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "endgame.h"
#include "quant.h"
#include "test_bootstrap.h"
#include "test_eval_support.h"

namespace corvane {
namespace {

// Expected values worked out by hand from the rule tables.
TEST(EvalEndgame, RulesAndTheirOffsets) {
  const struct {
    const char* fen;
    int want;
  } cases[] = {
      // Rook: 1018 - (M[14] >> 1 = 32) - edge(a8) 21 - 2 * step(2) 9 = 947.
      {"k7/8/1K6/8/8/8/8/7R w - - 0 1", 8000 + 947},
      {"k7/8/1K6/8/8/8/8/7R b - - 0 1", -(8000 + 947)},
      // Queen on d4: Manhattan 3 + 4 = 7, M 23 >> 1 = 11: 1018 - 11 - 21 - 18.
      {"k7/8/1K6/8/3Q4/8/8/8 w - - 0 1", 8000 + 968},
      // Black attacks, White (the defender) to move: the negation. Edge
      // distances are not mirrored: edge(a1) is 0, so 1018 - 11 - 0 - 18.
      {"8/8/8/3q4/8/1k6/8/K7 w - - 0 1", -(8000 + 989)},
      // Queen and rook: generic 1017 - 2 * step 9 - edge 21 = 978.
      {"k7/8/1K6/8/8/6Q1/8/7R w - - 0 1", 8000 + 978},
      // Three minor pieces count as a won ending too.
      {"k7/8/1K6/8/8/8/8/4BBN1 w - - 0 1", 8000 + 978},
      // Bishops on f1 (light) and c1 (dark): generic + 1000.
      {"k7/8/1K6/8/8/8/8/2B2B2 w - - 0 1", 1000 + 978},
      // Bishops on c1 and e3, both dark: no mate.
      {"k7/8/1K6/8/8/4B3/8/2B5 w - - 0 1", 0},
      // Bishop and knight, defender on a1: dark bishop d6 finds its corner
      // (diag 0), light bishop e6 the far one (diag[h1] 493); step(2) 9.
      {"7N/8/3B4/8/8/8/2K5/k7 w - - 0 1", 1000 + 1017 - 0 - 18},
      {"7N/8/4B3/8/8/8/2K5/k7 w - - 0 1", 1000 + 1017 - 493 - 18},
      {"7N/8/4B3/8/8/8/2K5/k7 b - - 0 1", -(1000 + 1017 - 493 - 18)},
      {"k7/8/1K6/8/8/8/8/1N4N1 w - - 0 1", 0},
      {"k7/8/1K6/8/8/8/8/1N6 w - - 0 1", 0},
      {"k7/8/1K6/8/8/8/8/1B6 b - - 0 1", 0},
      {"k7/8/1K6/8/8/8/8/8 w - - 0 1", 0},
      // King and pawn: e6 pawn, defender on a8, attacking king far away:
      // 563 - 64 * 2 = 435, won with either side to move.
      {"k7/8/4P3/8/8/8/8/7K w - - 0 1", 8000 + 435},
      {"k7/8/4P3/8/8/8/8/7K b - - 0 1", -(8000 + 435)},
      // The same for Black, seen from its side.
      {"7k/8/8/8/8/4p3/8/K7 b - - 0 1", 8000 + 435},
      // Defender beside the pawn, attacking king far: the pawn falls.
      {"8/8/8/4k3/4P3/8/8/7K w - - 0 1", 0},
      // A pawn on its second rank, the defender too far off: 563 - 64 * 6.
      {"8/8/8/8/8/k7/7P/K7 w - - 0 1", 8000 + 179},
  };
  for (const auto& c : cases) {
    State s = evaltest::fen(c.fen);
    std::optional<int16_t> v = s.endgame();
    ASSERT_TRUE(v.has_value()) << c.fen;
    EXPECT_EQ(*v, c.want) << c.fen;
  }
}

TEST(EvalEndgame, NoRuleFallsThroughToTheNetwork) {
  const char* fens[] = {
      "8/8/8/4k3/4P3/4K3/8/8 w - - 0 1",  // the pawn test does not decide
      "k7/8/1K6/8/8/8/4P3/7R w - - 0 1",  // rook and pawn
      "k7/8/1K6/8/8/8/3PP3/8 w - - 0 1",  // two pawns
      "k7/p7/1K6/8/8/8/8/7R w - - 0 1",   // nobody bare
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  };
  for (const char* f : fens) {
    State s = evaltest::position(f);
    EXPECT_FALSE(s.endgame().has_value()) << f;
    EXPECT_EQ(s.game_eval(), quant::to_centipawns(s.evaluate())) << f;
  }
}

TEST(EvalEndgame, FiftyMoveRuleComesFirst) {
  const corvane::test::Bootstrap bootstrap;  // material scores the fixture relies on
  State s = evaltest::position("k7/8/1K6/8/8/8/8/5QQ1 w - - 100 80");
  EXPECT_EQ(s.game_eval(), 0);
  s.dfz = 99;
  EXPECT_EQ(s.game_eval(), 8000 + 978);
  State q = evaltest::position("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 100 60");
  EXPECT_EQ(q.game_eval(), 0);
  q.dfz = 99;
  EXPECT_GT(q.game_eval(), 800);
}

TEST(EvalEndgame, CentipawnsRoundHalfAwayAndSaturate) {
  const struct {
    float pawns;
    int16_t want;
  } cases[] = {
      {1.235f, 124},    {-1.235f, -124}, {0.004f, 0},       {-0.005f, -1},
      {327.67f, 32767}, {400.0f, 32767}, {-400.0f, -32768}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(quant::to_centipawns(c.pawns), c.want) << c.pawns;
}

TEST(EvalEndgame, RuleValuesGrowTowardsTheMate) {
  // The defending king nearer the edge and the kings nearer each other score
  // higher, for every rule.
  EXPECT_GT(endgame::generic_v_k(0, 18), endgame::generic_v_k(27, 45));
  EXPECT_GT(endgame::generic_v_k(0, 18), endgame::generic_v_k(0, 63));
  EXPECT_GT(endgame::kbn_v_k(63, 45, false), endgame::kbn_v_k(56, 42, false));
  EXPECT_GT(endgame::kbn_v_k(56, 42, true), endgame::kbn_v_k(63, 45, true));
  // The extremes of the stated range.
  EXPECT_EQ(endgame::kbn_v_k(56, 7, false), 389);
  EXPECT_EQ(endgame::kh_v_k(0, 9, 1), 1018 - 1 - 0 - 8);
}

}  // namespace
}  // namespace corvane
