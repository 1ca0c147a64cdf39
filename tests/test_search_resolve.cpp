#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "global.h"
#include "quant.h"
#include "resolve.h"
#include "score.h"
#include "test_bootstrap.h"
#include "test_search_helpers.h"

namespace corvane::resolve {
namespace {

using testing_search::Capture;
using testing_search::position;

// Black is checkmated: queen g7 guarded by the king on g6.
const char* const MATED = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1";
// White mates with the quiet check Rd8; no capture is on the board.
const char* const QUIET_MATE = "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1";
// Nxd5 trades knights evenly (exchange value 0) and gives no check; White
// has no other capture and no check.
const char* const EVEN_TRADE = "7k/8/4p3/3n4/8/2N5/8/K7 w - - 0 1";
// Nxd5 wins a loose knight and leaves Black a bare king.
const char* const LOOSE_KNIGHT = "7k/8/8/3n4/8/2N5/8/K7 w - - 0 1";

uint64_t nodes(const context::Context& ctx) { return ctx.resolving_nodes(); }

TEST(ResolvingSearch, MatedAtAnyLength) {
  State s = position(MATED);
  for (uint8_t length : {0, 1, 5}) {
    for (uint8_t height : {0, 7}) {
      auto ctx = std::make_unique<context::Context>();
      EXPECT_EQ(resolving_search(s, length, height, -32767, 32767, *ctx), height - 25000);
    }
  }
}

TEST(ResolvingSearch, FiftyMoveCounter) {
  auto ctx = std::make_unique<context::Context>();
  State s = position(LOOSE_KNIGHT);
  s.dfz = 101;  // past the limit: answered before anything is counted
  EXPECT_EQ(resolving_search(s, 0, 0, -32767, 32767, *ctx), 0);
  EXPECT_EQ(nodes(*ctx), 0u);
  s.dfz = 100;  // searched, then scored as a draw
  EXPECT_EQ(resolving_search(s, 0, 0, -32767, 32767, *ctx), 0);
  EXPECT_GT(nodes(*ctx), 1u);
  State mated = position(MATED);
  mated.dfz = 100;  // a mate still counts
  EXPECT_EQ(resolving_search(mated, 0, 2, -32767, 32767, *ctx), -24998);
}

TEST(ResolvingSearch, StandPatAndFailSoft) {
  State s = position(LOOSE_KNIGHT);
  const int16_t static_value = s.game_eval();
  auto ctx = std::make_unique<context::Context>();
  // A static value at or above beta answers at once.
  int16_t beta = int16_t(static_value - 50);
  EXPECT_EQ(resolving_search(s, 0, 0, int16_t(beta - 100), beta, *ctx), static_value);
  EXPECT_EQ(nodes(*ctx), 1u);
  // So does a mate-distance bound below alpha, with alpha itself.
  EXPECT_EQ(resolving_search(s, 0, 10, 24990, 24995, *ctx), 24990);
  EXPECT_EQ(nodes(*ctx), 2u);
  // Nothing to try: the static value comes back even below alpha.
  State start = position("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  int16_t v = start.game_eval();
  EXPECT_EQ(resolving_search(start, 0, 0, int16_t(v + 10), int16_t(v + 20), *ctx), v);
}

// Quiet checks are tried at lengths 0 and 1, at 2 and 3 only after the same
// side's capture, promotion or check evasion two plies before, never from 4.
TEST(ResolvingSearch, QuietChecksByLength) {
  struct Case {
    uint8_t length;
    bool gainful_before;
    bool finds_mate;
  } cases[] = {
      {0, false, true},  {1, false, true}, {2, false, false}, {2, true, true},
      {3, false, false}, {3, true, true},  {4, true, false},  {6, true, false},
  };
  for (const Case& c : cases) {
    State s = position(QUIET_MATE);
    auto ctx = std::make_unique<context::Context>();
    if (c.length >= 2) ctx->gainful[c.length - 2] = c.gainful_before;
    int16_t v = resolving_search(s, c.length, 10, -32767, 32767, *ctx);
    // Rd8 mates at height 11: 25000 - 11 from the mating side.
    EXPECT_EQ(v == 24989, c.finds_mate) << "length " << int(c.length) << " gives " << v;
    // The mating check cut the node off and became the killer of its height.
    EXPECT_EQ(movetype::fast_eq(ctx->killer_table[10][0], testing_search::find_move(s, "d1d8")),
              c.finds_mate);
  }
}

TEST(ResolvingSearch, EvenTradeOnlyNearTheHorizon) {
  for (uint8_t length : {0, 1, 2, 5}) {
    State s = position(EVEN_TRADE);
    auto ctx = std::make_unique<context::Context>();
    if (length >= 2) ctx->gainful[length - 2] = true;
    resolving_search(s, length, 0, -32767, 32767, *ctx);
    EXPECT_EQ(nodes(*ctx) > 1, length < 2) << "length " << int(length);
  }
}

// A halt ends the quiescence search from the second iteration step on; in
// the first, which a search always completes, its nodes settle at once.
TEST(ResolvingSearch, HaltSettlesTheFirstStepAndEndsTheLaterOnes) {
  struct HaltRaised {
    HaltRaised() { global::set_halt(true); }
    ~HaltRaised() { global::set_halt(false); }
  } halt;
  // Black's king is in check from the rook and has four moves.
  const char* const CHECKED = "4k3/8/8/8/8/8/4R3/4K3 b - - 0 1";
  for (uint8_t nominal : {0, 1, 2, 5}) {
    SCOPED_TRACE(int(nominal));
    const bool kept = nominal <= 1;  // the first step, and the estimate before it
    auto ctx = std::make_unique<context::Context>();
    ctx->nominal = nominal;
    // The free knight is not taken: its static value, one node.
    State s = position(LOOSE_KNIGHT);
    EXPECT_EQ(resolving_search(s, 0, 0, -32767, 32767, *ctx), kept ? s.game_eval() : score::NO_SCORE);
    EXPECT_EQ(nodes(*ctx), kept ? 1u : 0u);
    // In check: mate stays mate, and a king that can move is not mated.
    State mated = position(MATED);
    EXPECT_EQ(resolving_search(mated, 0, 3, -32767, 32767, *ctx), kept ? 3 - 25000 : score::NO_SCORE);
    State checked = position(CHECKED);
    EXPECT_EQ(resolving_search(checked, 0, 3, -32767, 32767, *ctx),
              kept ? checked.game_eval() : score::NO_SCORE);
    // The fifty-move rule still draws.
    s.dfz = 100;
    EXPECT_EQ(resolving_search(s, 0, 0, -32767, 32767, *ctx), kept ? 0 : score::NO_SCORE);
  }
}

TEST(ResolvingSearch, LeavesAreTheQuietPositionsInTheWindow) {
  const corvane::test::Bootstrap bootstrap;  // material scores the fixture relies on
  auto ctx = std::make_unique<context::Context>();
  // Nothing to capture and no check: the position itself, with its value.
  State start = position("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  std::vector<Leaf> leaves;
  int16_t v = resolving_search_leaves(start, 0, 0, -32767, 32767, *ctx, leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first.key, start.key);
  EXPECT_EQ(leaves[0].first.s1.size(), 1u);
  EXPECT_EQ(leaves[0].second, quant::to_centipawns(start.evaluate()));
  EXPECT_EQ(v, leaves[0].second);

  // Standing pat at beta records nothing.
  leaves.clear();
  resolving_search_leaves(start, 0, 0, -32767, int16_t(v - 1), *ctx, leaves);
  EXPECT_TRUE(leaves.empty());

  // The capture beats the static value, so only the position after it is
  // quiet: Black's bare king has no capture and no check.
  State s = position(LOOSE_KNIGHT);
  State after = s;
  after.apply(testing_search::find_move(s, "c3d5"));
  ASSERT_GT(-quant::to_centipawns(after.evaluate()), quant::to_centipawns(s.evaluate()))
      << "the fixture needs the capture to pay";
  v = resolving_search_leaves(s, 0, 0, -32767, 32767, *ctx, leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first.key, after.key);
  EXPECT_EQ(leaves[0].second, quant::to_centipawns(after.evaluate()));
  EXPECT_EQ(v, -leaves[0].second);
  EXPECT_EQ(nodes(*ctx), 0u);  // this form counts nothing
}

TEST(DebugResolvingSearch, PrintsTheTree) {
  const corvane::test::Bootstrap bootstrap;  // material scores the fixture relies on
  const std::string bar = "\x1b[2m\xe2\x94\x82\x1b[22m  ", corner = "\x1b[2m\xe2\x94\x94\x1b[22m  ";
  {
    State s = position(MATED);
    auto ctx = std::make_unique<context::Context>();
    Capture err(2);
    EXPECT_EQ(debug_resolving_search(s, 0, 0, -32767, 32767, *ctx), -25000);
    EXPECT_EQ(err.finish(), bar + "static #-0\n" + corner + "mate #-0\n");
  }
  {
    State s = position(LOOSE_KNIGHT);
    State after = s;
    after.apply(testing_search::find_move(s, "c3d5"));
    int16_t root = quant::to_centipawns(s.evaluate()), child = quant::to_centipawns(after.evaluate());
    auto ctx = std::make_unique<context::Context>();
    Capture err(2);
    int16_t v = debug_resolving_search(s, 0, 0, -32767, 32767, *ctx);
    ASSERT_GT(-child, root) << "the fixture needs the capture to pay";
    EXPECT_EQ(v, -child);
    EXPECT_EQ(err.finish(), bar + "static " + score::format_score(root) + "\n" +  //
                                bar + "Nxd5 \x1b[2m30\x1b[22m\n" +                //
                                bar + bar + "static " + score::format_score(child) + "\n" + bar + corner +
                                "return " + score::format_score(child) + "\n" + corner + "return " +
                                score::format_score(int16_t(-child)) + "\n");
  }
}

}  // namespace
}  // namespace corvane::resolve
