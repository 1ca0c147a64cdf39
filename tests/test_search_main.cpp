#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache.h"
#include "context.h"
#include "global.h"
#include "resolve.h"
#include "score.h"
#include "search.h"
#include "test_search_helpers.h"

namespace corvane::search {
namespace {

using misc::NodeKind;
using testing_search::field;
using testing_search::first_pv_move;
using testing_search::lines_starting;
using testing_search::position;
using testing_search::run_search;

// main_search as the deepening loop calls it at one step (an earlier
// search leaves abort set, as every search does when it ends).
int16_t search_at(State& s, context::Context& ctx, uint8_t depth, uint8_t height, int16_t alpha = -32767,
                  int16_t beta = 32767) {
  global::set_abort(false);
  ctx.nominal = depth;
  return main_search(s, depth, height, alpha, beta, false, NodeKind::PV, ctx);
}

TEST(MainSearch, FindsMatesWithTheirDistance) {
  global::enable_prev_gen(true);
  struct Case {
    const char* fen;
    int mate;
    const char* first;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1, "d1d8"},
      {"r1b2k1r/ppp1bppp/8/1B1Q4/5q2/2P5/PPP2PPP/R3R1K1 w - - 1 1", 2, "d5d8"},
      {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3, "f6a6"},
      {"2r3k1/p4p2/3Rp2p/1p2P1pK/8/1P4P1/P3Q2P/1q6 b - - 0 1", 3, "b1g6"},
      {"r1b3kr/3pR1p1/ppq4p/5P2/4Q3/B7/P5PP/5RK1 w - - 1 1", 4, "e7g7"},
  };
  for (const Case& c : cases) {
    std::string out = run_search(position(c.fen), {}, uint8_t(2 * c.mate + 2));
    std::vector<std::string> info = lines_starting(out, "info depth");
    ASSERT_FALSE(info.empty()) << c.fen;
    EXPECT_EQ(field(info.back(), "score", 2), "mate " + std::to_string(c.mate)) << c.fen << "\n" << out;
    EXPECT_EQ(lines_starting(out, "bestmove").at(0), std::string("bestmove ") + c.first) << c.fen;
  }
}

TEST(MainSearch, DrawsScoreZero) {
  global::enable_prev_gen(false);
  auto ctx = std::make_unique<context::Context>();
  // Stalemate: nothing is stored but an All bound without a move.
  State stalemate = position("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
  global::increment_generation();
  EXPECT_EQ(search_at(stalemate, *ctx, 3, 0), 0);
  cache::TableEntry e = cache::table_lookup(stalemate.key);
  EXPECT_EQ(e.kind, NodeKind::All);
  EXPECT_EQ(e.hint_move, 0);

  // Below the root, at the fifty-move limit with a legal move: searched, then
  // drawn; a mate there keeps its score; past the limit nothing is searched.
  State busy = position("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 100 60");
  EXPECT_EQ(search_at(busy, *ctx, 3, 1), 0);
  EXPECT_GT(ctx->m_nodes_at_height[2], 0u);
  State mated = position("7k/6Q1/6K1/8/8/8/8/8 b - - 100 80");
  EXPECT_EQ(search_at(mated, *ctx, 3, 1), -24999);
  busy.dfz = 101;
  ctx->reset();
  EXPECT_EQ(search_at(busy, *ctx, 3, 1), 0);
  EXPECT_EQ(ctx->main_nodes() + ctx->resolving_nodes(), 0u);
  // The root is searched whatever the rules say, so that it has a line (the
  // deepening loop reports its score as 0).
  for (int dfz : {100, 101}) {
    busy.dfz = uint16_t(dfz);
    ctx->reset();
    search_at(busy, *ctx, 3, 0);
    EXPECT_FALSE(ctx->pv[0].empty()) << dfz;
  }
}

// Up to height 3 a repetition is a draw only the third time; deeper, the
// second time already.
TEST(MainSearch, RepetitionByHeight) {
  // White is a rook up, far from a draw.
  State s = position("4k3/8/8/8/8/8/4P3/R3K3 w - - 0 1");
  struct Case {
    uint8_t height;
    int earlier;
    bool draw;
  } cases[] = {{3, 1, false}, {3, 2, true}, {4, 1, true}, {1, 0, false}, {6, 0, false}};
  for (const Case& c : cases) {
    auto ctx = std::make_unique<context::Context>();
    History h;
    for (int i = 0; i < c.earlier; i++) {
      h.push_back({s.key, false});
      h.push_back({s.key ^ 1, false});
    }
    h.push_back({s.key, false});
    ctx->set_history(h);
    int16_t v = search_at(s, *ctx, 2, c.height, -32000, 32000);
    // A draw by repetition answers before the node is counted.
    EXPECT_EQ(ctx->main_nodes() == 0, c.draw)
        << "height " << int(c.height) << ", " << c.earlier << " earlier";
    if (c.draw) {
      EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(ctx->state_history.size(), h.size());
  }
}

TEST(MainSearch, LeavesThePositionAsItFoundIt) {
  global::enable_prev_gen(true);
  State s = position("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  State before = s;
  auto ctx = std::make_unique<context::Context>();
  ctx->set_history({{s.key, false}});
  for (uint8_t depth = 1; depth <= 7; depth++) search_at(s, *ctx, depth, 0);
  EXPECT_EQ(s.key, before.key);
  EXPECT_EQ(std::memcmp(s.boards, before.boards, sizeof s.boards), 0);
  EXPECT_EQ(s.s1.size(), before.s1.size());
  EXPECT_EQ(ctx->state_history.size(), 1u);
  ASSERT_FALSE(ctx->pv[0].empty());
  // The root line is a sequence of legal moves.
  State walk = s.clone_empty();
  for (const Move& m : ctx->pv[0]) {
    Move legal = testing_search::find_move(walk, testing_search::move_name(m));
    ASSERT_FALSE(legal.is_null());
    walk.apply(legal);
  }
}

// Mate scores are stored counted from the node and read back counted from
// the root; an entry cuts only in zero-window nodes and, with Persist off,
// only when it is of the running generation.
TEST(MainSearch, TableEntries) {
  auto ctx = std::make_unique<context::Context>();
  global::increment_generation();
  global::enable_prev_gen(false);  // no hint from earlier searches of this position
  State mate = position("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1");
  EXPECT_EQ(search_at(mate, *ctx, 2, 3), 24996);  // mated at height 4
  cache::TableEntry stored = cache::table_lookup(mate.key);
  EXPECT_EQ(stored.hint_score, 24999);    // mate in one ply from here
  EXPECT_EQ(stored.kind, NodeKind::Cut);  // the mate bound lowered beta to the score itself
  // The quiet cut-off became this height's killer and earned its history
  // reward, weighted by the remaining depth 2: shallow +30, deep +2.
  EXPECT_TRUE(movetype::fast_eq(ctx->killer_table[3][0], testing_search::find_move(mate, "d1d8")));
  EXPECT_EQ(ctx->history_table[WhiteRook][59][0], 30);
  EXPECT_EQ(ctx->history_table[WhiteRook][59][1], 2);

  State s = position("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  const uint16_t hint = testing_search::find_move(s, "b1c3").compress();
  const uint16_t now = uint16_t(global::generation());
  struct Case {
    int16_t stored;
    uint8_t height;
    bool persist, same_generation, zerowind;
    int16_t beta;
    int cut;  // the score the entry answers with, 0 when the node is searched
  } cases[] = {
      {24993, 6, false, true, true, 24987, 24987},  // stored at height 3 as mate in 7 plies
      {-24993, 6, false, true, true, -24986, -24987}, {1234, 2, false, true, true, 1000, 1234},
      {1234, 2, true, false, true, 1000, 1234},       {1234, 2, false, false, true, 1000, 0},
      {1234, 2, true, true, false, 1000, 0},
  };
  for (const Case& c : cases) {
    global::enable_prev_gen(c.persist);
    cache::table_update(cache::TableEntry{s.key, uint16_t(c.same_generation ? now : now - 1), hint, c.stored,
                                          60, NodeKind::PV});
    ctx->reset();
    global::set_abort(false);
    ctx->nominal = 3;
    int16_t v = main_search(s, 3, c.height, int16_t(c.beta - 1), c.beta, c.zerowind, NodeKind::Cut, *ctx);
    bool searched = ctx->main_nodes() + ctx->resolving_nodes() > 1;
    EXPECT_EQ(searched, c.cut == 0) << c.stored << " at height " << int(c.height);
    if (c.cut != 0) {
      EXPECT_EQ(v, c.cut);
    }
  }
  global::enable_prev_gen(true);
}

// A node at height 254 answers with the quiescence search, which makes no
// move beyond height 255.
TEST(MainSearch, DeepestHeightsStayInsideTheArrays) {
  State s = position("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  auto main_ctx = std::make_unique<context::Context>(), quies_ctx = std::make_unique<context::Context>();
  int16_t v = search_at(s, *main_ctx, 6, 254);
  EXPECT_EQ(v, resolve::resolving_search(s, 0, 254, -32767, 32767, *quies_ctx));
  EXPECT_EQ(main_ctx->main_nodes(), 0u);
  EXPECT_EQ(main_ctx->r_nodes_at_height[254], 1u);
  EXPECT_EQ(main_ctx->r_nodes_at_height[255], 0u);
}

// Halted, the first step still completes with a line (its quiescence
// nodes settle, and a mate in one is still a mate); every later step ends.
TEST(MainSearch, HaltEndsEveryStepButTheFirst) {
  struct HaltRaised {
    HaltRaised() { global::set_halt(true); }
    ~HaltRaised() { global::set_halt(false); }
  } halt;
  State s = position("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1");
  auto ctx = std::make_unique<context::Context>();
  EXPECT_EQ(search_at(s, *ctx, 1, 0), 25000 - 1);
  ASSERT_FALSE(ctx->pv[0].empty());
  EXPECT_TRUE(movetype::fast_eq(ctx->pv[0][0], testing_search::find_move(s, "d1d8")));
  EXPECT_EQ(search_at(s, *ctx, 2, 0), score::NO_SCORE);
}

TEST(Aspiration, WidthsAndTimeEstimate) {
  EXPECT_EQ(aspiration_width(0, 1, 250.0), 250);
  EXPECT_EQ(aspiration_width(0, 5, 250.0), 137);
  EXPECT_EQ(aspiration_width(-400, 1, 250.0), 250);
  EXPECT_EQ(aspiration_width(300, 9, 250.0), 100 + 150 / 4);
  EXPECT_EQ(support_window(1), 375.0);
  EXPECT_EQ(support_window(4), 312.5);
  EXPECT_EQ(support_window(5), 375.0);

  double start[4] = {1.5, 1.5, 1.5, 1.5};
  EXPECT_DOUBLE_EQ(next_step_end(start, 1.0), 1.5);
  // The outlier 9 is dropped; on a tie the older ratio (later index) goes.
  double spread[4] = {2.0, 2.0, 2.0, 9.0};
  EXPECT_DOUBLE_EQ(next_step_end(spread, 1.0), 2.0);
  double tie[4] = {1.0, 3.0, 1.0, 3.0};
  EXPECT_NEAR(next_step_end(tie, 2.0), 2.0 * std::cbrt(3.0), 1e-12);
}

}  // namespace
}  // namespace corvane::search
