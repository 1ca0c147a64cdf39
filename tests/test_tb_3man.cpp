#include <gtest/gtest.h>

#include <algorithm>

#include "../fathom/src/inline-wrapper.h"
#include "score.h"
#include "state.h"
#include "syzygy.h"
#include "tablebase.h"
#include "test_front_engine.h"
#include "test_tb_helpers.h"

namespace corvane {
namespace {

using tbtest::place;

#ifdef CORVANE_SHORT_TESTS
constexpr unsigned SAMPLE = 17;  // sanitizer builds look at every 17th placement
#else
constexpr unsigned SAMPLE = 1;
#endif

const char* const KIND_NAME[5] = {"KQK", "KRK", "KBK", "KNK", "KPK"};

struct Placement {
  unsigned ak, t, dk;  // attacking king, third man, defending king
};

// Calls f(state) for every legal position of table kind x with the given
// attacker, both sides to move, White's men as laid out in the placement and
// Black's mirrored when Black attacks; with a stride, for every stride-th
// placement only.
template <class F>
void for_each_legal(size_t x, Color attacker, F f, unsigned stride = 1) {
  unsigned n = 0;
  const Piece man = attacker + Kind(x + 1);
  const unsigned flip = attacker == White ? 0 : 56;
  for (unsigned ak = 0; ak < 64; ++ak) {
    for (unsigned t = 0; t < 64; ++t) {
      if (t == ak || (x == 4 && (t < 8 || t > 55))) continue;
      for (unsigned dk = 0; dk < 64; ++dk) {
        if (dk == ak || dk == t || (dest::king_destinations(ak) & (uint64_t(1) << dk))) continue;
        if (++n % stride) continue;
        for (Color turn : {White, Black}) {
          State s =
              place({{attacker + King, ak ^ flip}, {man, t ^ flip}, {!attacker + King, dk ^ flip}}, turn);
          if (s.in_check(!turn)) continue;
          f(s, Placement{ak, t, dk});
        }
      }
    }
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

// Distance to zeroing of a legal position from the Syzygy root probe.
unsigned root_dtz(const State& s) {
  auto both = [&](Kind k) { return s.boards[White + k] | s.boards[Black + k]; };
  const unsigned r = tb_probe_root(s.sides[White], s.sides[Black], both(King), both(Queen), both(Rook),
                                   both(Bishop), both(Knight), both(Pawn), 0, 0, 0, s.turn == White);
  return TB_GET_DTZ(r);
}

class ThreeMan : public testing::Test {
 protected:
  void SetUp() override {
    if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
    ASSERT_TRUE(syzygy::initialize_syzygy(tbtest::SYZYGY_DIR));
    ASSERT_EQ(syzygy::syzygy_support(), 4u);
  }
};

// Win, draw or loss of every legal position, either colour attacking and
// either side to move, against the Syzygy tables; for a sample of KQK and
// KRK, where the only zeroing move is the mate, the distance must also equal
// the tables' distance to zeroing.
TEST_F(ThreeMan, AgreesWithSyzygyTables) {
  for (size_t x = 0; x < 5; ++x) {
    for (Color attacker : {White, Black}) {
      unsigned checked = 0, wrong = 0;
      for_each_legal(
          x, attacker,
          [&](State& s, Placement) {
            ++checked;
            const int16_t tb = tablebase::probe_3man(s, 0);
            const auto wdl = syzygy::probe_syzygy_wdl(s, 0);
            ASSERT_TRUE(wdl) << s.to_fen();
            bool ok = sign(tb) == sign(*wdl);
            unsigned dtz = 0;
            // Root probes are slow (about 0.15 ms): one position in 61.
            if (ok && x < 2 && tb != 0 && checked % 61 == 0) {
              dtz = root_dtz(s);
              ok = 25000 - std::abs(tb) == int(dtz);
            }
            if (!ok && ++wrong <= 5)
              ADD_FAILURE() << s.to_fen() << ": table " << tb << ", syzygy " << *wdl << " dtz " << dtz;
          },
          SAMPLE);
      EXPECT_EQ(wrong, 0u) << KIND_NAME[x] << " with " << (attacker == White ? "White" : "Black");
      EXPECT_GT(checked, 10000u);
    }
  }
}

// The table stores one quarter of the positions: a file mirror and a colour
// flip must read back exactly the same score.
TEST(ThreeManProbe, MirrorsAndColourFlipsScoreAlike) {
  for (size_t x = 0; x < 5; ++x) {
    unsigned wrong = 0;
    const Piece wman = White + Kind(x + 1), bman = Black + Kind(x + 1);
    for_each_legal(
        x, White,
        [&](State& s, Placement p) {
          const int16_t score = tablebase::probe_3man(s, 7);
          State mirror = place({{WhiteKing, p.ak ^ 7}, {wman, p.t ^ 7}, {BlackKing, p.dk ^ 7}}, s.turn);
          State flip = place({{BlackKing, p.ak ^ 56}, {bman, p.t ^ 56}, {WhiteKing, p.dk ^ 56}}, !s.turn);
          const int16_t m = tablebase::probe_3man(mirror, 7), f = tablebase::probe_3man(flip, 7);
          if ((m != score || f != score) && ++wrong <= 5)
            ADD_FAILURE() << s.to_fen() << ": " << score << ", mirrored " << m << ", flipped " << f;
        },
        SAMPLE);
    EXPECT_EQ(wrong, 0u) << KIND_NAME[x];
  }
}

// Best score over the legal moves, read from the table one ply deeper, with
// every move the rules allow (under-promotions included).
int16_t score_by_moves(State& s) {
  auto [early, late] = s.legal_moves();
  if (early.empty() && late.empty()) return s.incheck ? -25000 : 0;
  int16_t best = -32768;
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      const SavedMetadata saved = s.save();
      s.apply(m);
      const int16_t score = s.men() == 2 ? 0 : int16_t(-tablebase::probe_3man(s, 1));
      s.undo(m);
      s.restore(saved);
      best = std::max(best, score);
    }
  }
  return best;
}

// With the classes pinned by the Syzygy tables, a table whose every value is
// one ply more than the best (or longest) reply holds exact distances.
TEST(ThreeManProbe, EveryValueFollowsFromItsMoves) {
  for (size_t x = 0; x < 5; ++x) {
    for (Color attacker : {White, Black}) {
      unsigned wrong = 0;
      for_each_legal(
          x, attacker,
          [&](State& s, Placement) {
            const int16_t stored = tablebase::probe_3man(s, 0), derived = score_by_moves(s);
            if (stored != derived && ++wrong <= 5)
              ADD_FAILURE() << s.to_fen() << ": " << stored << " vs " << derived;
          },
          SAMPLE);
      EXPECT_EQ(wrong, 0u) << KIND_NAME[x];
    }
  }
}

// Plays out a best line and checks that it is legal, as long as the stored
// distance, and ends in checkmate.
void expect_line_to_mate(State s) {
  const std::string fen = s.to_fen();
  const int16_t score = tablebase::probe_3man(s, 0);
  ASSERT_NE(score, 0) << fen;
  const unsigned distance = 25000 - std::abs(score);
  const auto [root, line] = tablebase::probe_tb_line(s);
  EXPECT_EQ(root, score) << fen;
  ASSERT_EQ(line.size(), distance) << fen;
  for (const Move& m : line) {
    auto [early, late] = s.legal_moves();
    bool legal = false;
    for (const MoveList* l : {&early, &late})
      for (const Move& g : *l) legal |= g == m;
    ASSERT_TRUE(legal) << fen << ": " << tbtest::move_name(m) << " in " << s.to_fen();
    s.apply(m);
  }
  EXPECT_TRUE(tbtest::checkmated(s)) << fen << " ends in " << s.to_fen();
}

// A sample of won and lost positions, and the longest win of each table
// (for KPK one that needs a promotion before the mate).
TEST(ThreeManLine, WonLinesEndInMateAtTheStoredDistance) {
  for (size_t x : {0, 1, 4}) {
    unsigned n = 0, longest = 0;
    State deepest = State::empty();
    for_each_legal(x, x == 1 ? Black : White, [&](State& s, Placement) {
      const int16_t score = tablebase::probe_3man(s, 0);
      if (score == 0) return;
      const unsigned d = 25000 - std::abs(score);
      if (d > longest) longest = d, deepest = s;
      if (++n % (499 * SAMPLE) == 0) expect_line_to_mate(s);
    });
    SCOPED_TRACE(KIND_NAME[x]);
    EXPECT_LT(longest, 63u);
    expect_line_to_mate(deepest);
  }
}

struct FenCase {
  const char* fen;
  int16_t height;
  int16_t score;
};

TEST(ThreeManProbe, GameEndsAndCaptures) {
  const FenCase cases[] = {
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", 5, -24995},  // checkmated
      {"k7/8/1QK5/8/8/8/8/8 b - - 0 1", 5, 0},        // stalemate
      {"k7/1Q6/8/8/8/8/8/7K b - - 0 1", 0, 0},        // the defender takes the queen
      {"k7/8/1K6/8/8/8/8/6Q1 w - - 0 1", 0, 24999},   // Qg8 mates
      {"k7/8/1K6/8/8/8/8/6Q1 w - - 0 1", 4, 24995},   // the same, deeper in a search
  };
  for (const FenCase& c : cases) {
    auto s = State::from_fen(c.fen);
    ASSERT_TRUE(s) << c.fen << ": " << s.error;
    EXPECT_EQ(tablebase::probe_3man(s.value, c.height), c.score) << c.fen;
  }
}

// With no way to win, the line is a single move with score 0; with no move
// at all it is empty.
TEST(ThreeManLine, DrawsAndFinishedGames) {
  const struct {
    const char* fen;
    int16_t score;
    size_t length;
  } cases[] = {
      {"8/8/8/4k3/8/8/8/KB6 w - - 0 1", 0, 1},
      {"k7/8/8/8/8/8/P7/K7 w - - 0 1", 0, 1},
      {"k7/8/1QK5/8/8/8/8/8 b - - 0 1", 0, 0},
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", -25000, 0},
  };
  for (const auto& c : cases) {
    auto s = State::from_fen(c.fen);
    ASSERT_TRUE(s) << c.fen;
    const auto [score, line] = tablebase::probe_tb_line(s.value);
    EXPECT_EQ(score, c.score) << c.fen;
    EXPECT_EQ(line.size(), c.length) << c.fen;
  }
}

// The table knows no fifty-move rule, so its answer must leave the counter
// room for the mate: whatever either side plays, the mating move comes by the
// time the counter reaches 100. Distances from Stockfish with the Syzygy
// tables: 8/8/8/4k3/8/8/8/4KQ2 w mates in 8 moves at counter 85, not at 86;
// in the two pawn positions only the pawn move wins at counter 99.
TEST(ThreeManLine, TheFiftyMoveCounterLimitsTheAnswer) {
  const struct {
    const char* fen;
    int16_t score;  // score::NO_SCORE: no answer, the search decides
    const char* first = "";
  } cases[] = {
      {"8/8/8/4k3/8/8/8/4KQ2 w - - 0 100", 24985},
      {"8/8/8/4k3/8/8/8/4KQ2 w - - 85 100", 24985},
      {"8/8/8/4k3/8/8/8/4KQ2 w - - 86 100", score::NO_SCORE},
      {"8/8/8/4k3/8/8/8/4KQ2 w - - 99 100", score::NO_SCORE},
      // Mated in two plies: the mate comes at 100.
      {"k7/8/1K6/8/8/8/8/7Q b - - 98 1", -24998},
      {"k7/8/1K6/8/8/8/8/7Q b - - 99 1", score::NO_SCORE},
      // Mate in one at 99 stands; at 100 the rule has the game drawn first.
      {"k7/8/1K6/8/8/8/8/6Q1 w - - 99 1", 24999, "g1g8"},
      {"k7/8/1K6/8/8/8/8/6Q1 w - - 100 1", score::NO_SCORE},
      // The table's first best move is a king move, which the rule draws.
      {"8/8/7P/8/6K1/k7/8/8 w - - 0 120", 24981},
      {"8/8/7P/8/6K1/k7/8/8 w - - 99 120", score::NO_SCORE},
      // The best move is the pawn's: it resets the counter.
      {"4K3/8/6P1/8/8/8/k7/8 w - - 99 1", 24981, "g6g7"},
      // Draws stay draws.
      {"8/8/8/4k3/8/8/8/KB6 w - - 99 1", 0},
  };
  for (const auto& c : cases) {
    auto s = State::from_fen(c.fen);
    ASSERT_TRUE(s) << c.fen;
    const auto [score, line] = tablebase::probe_tb_line(s.value);
    EXPECT_EQ(score, c.score) << c.fen;
    if (score == score::NO_SCORE) {
      EXPECT_TRUE(line.empty()) << c.fen;
    }
    if (*c.first) {
      ASSERT_FALSE(line.empty()) << c.fen;
      EXPECT_EQ(tbtest::move_name(line[0]), c.first) << c.fen;
    }
  }
}

// Through the program: at counter 99 the king-and-pawn win needs the pawn
// move, and king and queen against king is drawn; no mate is claimed
// for a move the rule draws.
TEST(ThreeManLine, ProgramKeepsTheWinAtCounter99) {
  test::Engine e;
  e.send("position fen 8/8/7P/8/6K1/k7/8/8 w - - 99 120");
  e.send("go depth 4");
  std::vector<std::string> lines = e.until("bestmove ");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "bestmove h6h7");
  EXPECT_NE(lines[lines.size() - 2].find(" score mate 10 "), std::string::npos) << lines[lines.size() - 2];
  e.send("position fen 8/8/8/4k3/8/8/8/4KQ2 w - - 99 100");
  e.send("go depth 4");
  lines = e.until("bestmove ");
  ASSERT_GT(lines.size(), 1u);
  EXPECT_EQ(lines[lines.size() - 2].find("score mate"), std::string::npos) << lines[lines.size() - 2];
  EXPECT_EQ(e.finish(), 0);
}

}  // namespace
}  // namespace corvane
