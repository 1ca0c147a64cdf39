#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "movesel.h"
#include "test_search_helpers.h"

namespace corvane::movesel {
namespace {

using testing_search::find_move;
using testing_search::move_name;
using testing_search::position;

std::vector<std::string> emitted(MoveSelector& sel, State& s, const context::Context& ctx) {
  std::vector<std::string> out;
  while (std::optional<Move> m = sel.next(s, ctx)) out.push_back(move_name(*m));
  return out;
}

// Captures by exchange value: Nxb5 and exd5 win a knight (30, the first
// standing earlier in the list), Nxd5 trades knights (0), Qxd5 loses the
// queen for a knight and a pawn (-60). The even trade comes with the winning
// captures, the losing one only after every quiet move.
const char* const CAPTURES = "7k/8/4p3/1n1n4/4P3/2N5/8/3QK3 w - - 0 1";

TEST(MoveSelector, CapturesByExchangeAroundQuietMoves) {
  State s = position(CAPTURES);
  auto ctx = std::make_unique<context::Context>();
  MoveSelector sel(movegen::Everything, 0, Move::null());
  std::vector<std::string> order = emitted(sel, s, *ctx);
  auto [early, late] = s.legal_moves();
  ASSERT_EQ(order.size(), early.size() + late.size());
  EXPECT_EQ(order[0], "c3b5");
  EXPECT_EQ(order[1], "e4d5");
  EXPECT_EQ(order[2], "c3d5");
  EXPECT_EQ(order.back(), "d1d5");
  EXPECT_EQ(sel.stage, Stage::Done);
}

// Quiet moves of "k7/8/8/8/8/8/P7/K7 w" in generation order: a1b1, a1b2,
// a2a3, a2a4. Picking swaps the move at the front into the chosen move's
// place, so equal scores do not keep generation order.
TEST(MoveSelector, QuietOrderKillersHistoryAndHint) {
  struct Case {
    const char* what;
    const char* killer0;
    const char* killer1;
    const char* hint;
    std::vector<std::string> order;
  } cases[] = {
      {"history only", nullptr, nullptr, nullptr, {"a2a3", "a1b2", "a1b1", "a2a4"}},
      {"first killer first", "a2a4", nullptr, nullptr, {"a2a4", "a2a3", "a1b2", "a1b1"}},
      {"second killer after the first", "a2a4", "a1b1", nullptr, {"a2a4", "a1b1", "a2a3", "a1b2"}},
      {"hint is the first killer", "a2a4", "a1b1", "a2a4", {"a1b1", "a2a3", "a1b2"}},
      {"hint that is no killer", nullptr, nullptr, "a1b2", {"a2a3", "a1b1", "a2a4"}},
  };
  for (const Case& c : cases) {
    State s = position("k7/8/8/8/8/8/P7/K7 w - - 0 1");
    auto ctx = std::make_unique<context::Context>();
    // a2a3 gets ordering score 10 at height 3: (2560 * 29 + 2560 * 3) / 8192.
    ctx->history_table[WhitePawn][16][0] = 2560;
    ctx->history_table[WhitePawn][16][1] = 2560;
    if (c.killer0) ctx->killer_table[3][0] = find_move(s, c.killer0);
    if (c.killer1) ctx->killer_table[3][1] = find_move(s, c.killer1);
    MoveSelector sel(movegen::Everything, 3, c.hint ? find_move(s, c.hint) : Move::null());
    EXPECT_EQ(emitted(sel, s, *ctx), c.order) << c.what;
  }
}

TEST(MoveSelector, InCheckEveryEvasionWhateverTheSelectivity) {
  // The rook checks along the first rank; the king steps up and the
  // bishop interposes or captures.
  State s = position("4k3/8/8/8/8/8/3B4/r3K3 w - - 0 1");
  ASSERT_TRUE(s.incheck);
  auto ctx = std::make_unique<context::Context>();
  auto [early, late] = s.legal_moves();
  for (movegen::Selectivity sv : {movegen::ActiveOnly, movegen::GainfulOnly}) {
    MoveSelector sel(sv, 0, Move::null());
    EXPECT_EQ(emitted(sel, s, *ctx).size(), early.size() + late.size());
    EXPECT_EQ(sel.selectivity, movegen::Everything);
  }
}

TEST(MoveSelector, GainfulOnlyEmitsNoQuietMove) {
  State s = position(CAPTURES);
  auto ctx = std::make_unique<context::Context>();
  MoveSelector sel(movegen::GainfulOnly, 0, Move::null());
  EXPECT_EQ(emitted(sel, s, *ctx), (std::vector<std::string>{"c3b5", "e4d5", "c3d5", "d1d5"}));
}

TEST(HistoryTable, LookupWeightsShallowAndDeepAndTruncates) {
  struct Case {
    int16_t shallow, deep;
    unsigned height;
    int expected;
  } cases[] = {
      {32000, 0, 0, 125},   {32000, 0, 32, 0},    {0, 32000, 40, 125}, {32000, 32000, 16, 125},
      {-32000, 0, 0, -125}, {-300, 0, 0, -1},     {300, 0, 0, 1},      {8192, -8192, 16, 0},
      {16384, 0, 16, 32},   {0, -4096, 100, -16},
  };
  auto ctx = std::make_unique<context::Context>();
  for (const Case& c : cases) {
    ctx->history_table[BlackKnight][42][0] = c.shallow;
    ctx->history_table[BlackKnight][42][1] = c.deep;
    EXPECT_EQ(ctx->lookup_history(BlackKnight, 42, c.height), c.expected)
        << c.shallow << " " << c.deep << " at " << c.height;
  }
}

TEST(HistoryTable, UpdatesSaturateAt32000) {
  auto ctx = std::make_unique<context::Context>();
  int16_t* pair = ctx->history_table[WhiteRook][7];
  ctx->update_history(WhiteRook, 7, 5, true);
  EXPECT_EQ(pair[0], 27);
  EXPECT_EQ(pair[1], 5);
  ctx->update_history(WhiteRook, 7, 40, false);  // weight capped at 32
  EXPECT_EQ(pair[0], 27);
  EXPECT_EQ(pair[1], -27);

  pair[0] = pair[1] = 31990;
  ctx->update_history(WhiteRook, 7, 16, true);
  EXPECT_EQ(pair[0], 32000);
  EXPECT_EQ(pair[1], 32000);
  ctx->update_history(WhiteRook, 7, 16, true);
  EXPECT_EQ(pair[0], 32000);
  EXPECT_EQ(pair[1], 32000);
  pair[0] = pair[1] = -31990;
  ctx->update_history(WhiteRook, 7, 16, false);
  ctx->update_history(WhiteRook, 7, 16, false);
  EXPECT_EQ(pair[0], -32000);
  EXPECT_EQ(pair[1], -32000);
}

// A cut-off by the third quiet move emitted rewards it and penalises the two
// before it, a skipped hint among them; a cut-off before the quiet moves
// changes nothing.
TEST(MoveSelector, HistoryScoresAfterCutoff) {
  State s = position("k7/8/8/8/8/8/P7/K7 w - - 0 1");
  auto ctx = std::make_unique<context::Context>();
  MoveSelector early_cut(movegen::Everything, 0, Move::null());
  early_cut.update_history_scores(*ctx, 4);
  for (int p = 0; p < 16; p++)
    for (int sq = 0; sq < 64; sq++)
      ASSERT_TRUE(ctx->history_table[p][sq][0] == 0 && ctx->history_table[p][sq][1] == 0);

  // With hint a1b2 the selector returns a1b1 and a2a3; the hint stands
  // between them at position 1.
  MoveSelector sel(movegen::Everything, 0, find_move(s, "a1b2"));
  ASSERT_EQ(move_name(*sel.next(s, *ctx)), "a1b1");
  ASSERT_EQ(move_name(*sel.next(s, *ctx)), "a2a3");
  sel.update_history_scores(*ctx, 4);                   // shallow +-28, deep +-4
  EXPECT_EQ(ctx->history_table[WhitePawn][16][0], 28);  // a2a3 rewarded
  EXPECT_EQ(ctx->history_table[WhitePawn][16][1], 4);
  EXPECT_EQ(ctx->history_table[WhiteKing][1][0], -28);  // a1b1 penalised
  EXPECT_EQ(ctx->history_table[WhiteKing][9][0], -28);  // the skipped hint a1b2 too
  EXPECT_EQ(ctx->history_table[WhitePawn][24][0], 0);   // a2a4 not yet emitted
}

TEST(Context, ResetForgetsEverythingButCapacity) {
  auto ctx = std::make_unique<context::Context>();
  State s = position("k7/8/8/8/8/8/P7/K7 w - - 0 1");
  Move m = find_move(s, "a2a4");
  ctx->killer_table[5][0] = m;
  ctx->history_table[3][3][1] = 77;
  ctx->pv[0].push_back(m);
  ctx->pv[9].push_back(m);
  ctx->gainful[2] = ctx->null[4] = true;
  ctx->exclude[6] = m;
  ctx->nominal = 9;
  ctx->m_nodes_at_height[1] = ctx->r_nodes_at_height[7] = ctx->r_nodes_at_length[3] = ctx->tb_hits = 5;
  ctx->set_history(History{{1, false}, {2, true}});
  size_t capacity = ctx->state_history.capacity();
  ctx->reset();

  auto fresh = std::make_unique<context::Context>();
  EXPECT_TRUE(ctx->state_history.empty());
  EXPECT_EQ(ctx->state_history.capacity(), capacity);
  EXPECT_EQ(std::memcmp(ctx->gainful, fresh->gainful, sizeof ctx->gainful), 0);
  EXPECT_EQ(std::memcmp(ctx->killer_table, fresh->killer_table, sizeof ctx->killer_table), 0);
  EXPECT_EQ(std::memcmp(ctx->history_table, fresh->history_table, sizeof ctx->history_table), 0);
  EXPECT_EQ(std::memcmp(ctx->null, fresh->null, sizeof ctx->null), 0);
  EXPECT_EQ(std::memcmp(ctx->exclude, fresh->exclude, sizeof ctx->exclude), 0);
  EXPECT_EQ(ctx->nominal, 0);
  for (size_t h = 0; h < context::HEIGHTS; h++) EXPECT_TRUE(ctx->pv[h].empty());
  EXPECT_EQ(ctx->main_nodes() + ctx->resolving_nodes() + ctx->r_nodes_at_length[3] + ctx->tb_hits, 0u);
}

TEST(Line, SwapAndPushFront) {
  State s = position("k7/8/8/8/8/8/P7/K7 w - - 0 1");
  Move a = find_move(s, "a2a3"), b = find_move(s, "a2a4"), c = find_move(s, "a1b1");
  context::Line x, y;
  x.push_back(a);
  y.push_back(b);
  y.push_back(c);
  context::swap_lines(x, y);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_TRUE(x[0] == b && x[1] == c);
  ASSERT_EQ(y.size(), 1u);
  EXPECT_TRUE(y[0] == a);
  y.push_front(c);
  ASSERT_EQ(y.size(), 2u);
  EXPECT_TRUE(y[0] == c && y[1] == a);
}

}  // namespace
}  // namespace corvane::movesel
