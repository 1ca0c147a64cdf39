#include <gtest/gtest.h>

#include "algebraic.h"
#include "state.h"
#include "test_notation_positions.h"

namespace corvane {
namespace {

using testing_notation::fen;

struct ExchangeCase {
  const char* what;
  const char* fen;
  int from, to;  // the side to move's piece and the target square
  int expected;
};

// Squares by name, so that the table reads like the boards it describes.
constexpr int sq(const char* s) { return (s[1] - '1') * 8 + (s[0] - 'a'); }

TEST(Exchange, Table) {
  const ExchangeCase cases[] = {
      {"pawn takes an undefended knight", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", sq("e4"), sq("d5"), 30},
      {"queen takes a pawn defended by a pawn", "4k3/2p5/3p4/8/8/8/8/3QK3 w - - 0 1", sq("d1"), sq("d6"),
       -90},
      {"rook takes a rook defended by a queen", "3qk3/8/8/3r4/8/8/8/3RK3 w - - 0 1", sq("d1"), sq("d5"), 0},
      {"knight steps where a pawn attacks", "4k3/8/8/3p4/8/6N1/8/4K3 w - - 0 1", sq("g3"), sq("e4"), -30},
      {"knight steps where nothing attacks", "4k3/8/8/3p4/8/6N1/8/4K3 w - - 0 1", sq("g3"), sq("h5"), 0},
      // The rook on d1 joins once the rook on d2 has captured.
      {"doubled rooks, the second by x-ray", "3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", sq("d2"), sq("d5"), 10},
      // And the defender's queen behind its rook does the same.
      {"x-rays on both sides", "3qk3/3r4/8/3p4/8/8/3R4/3RK3 w - - 0 1", sq("d2"), sq("d5"), -40},
      {"bishop x-ray behind a pawn", "4k3/8/8/3p4/4P3/5B2/8/4K3 w - - 0 1", sq("e4"), sq("d5"), 10},
      // Black recaptures with the pawn before the queen.
      {"least valuable attacker first", "q3k3/8/4p3/3b4/2P5/8/8/3RK3 w - - 0 1", sq("d1"), sq("d5"), -20},
      // Black's pawn takes back before its knight, then White's pawn.
      {"pawn before knight", "4k3/8/4pn2/3n4/2P5/8/8/3RK3 w - - 0 1", sq("d1"), sq("d5"), -20},
      // The king does not take back when the rook would take the king.
      {"king stops rather than recapture", "4k3/3p4/8/1B6/8/8/8/3RK3 w - - 0 1", sq("b5"), sq("d7"), 10},
      {"king takes back an undefended piece", "4k3/3p4/8/1B6/8/8/8/4K3 w - - 0 1", sq("b5"), sq("d7"), -20},
      {"Black to move", "4k3/8/8/3q4/4P3/8/8/4K3 b - - 0 1", sq("d5"), sq("e4"), 10},
      {"Black queen takes a defended pawn", "4k3/8/8/3q4/4P3/5P2/8/4K3 b - - 0 1", sq("d5"), sq("e4"), -90},
  };
  for (const ExchangeCase& c : cases) {
    State s = fen(c.fen);
    misc::Op attacker{int8_t(c.from), s.squares[c.from]};
    misc::Op target{int8_t(c.to), s.squares[c.to]};
    EXPECT_EQ(s.analyze_exchange(attacker, target), c.expected) << c.what;
  }
}

// More than fifteen captures on one square: the list is cut off at its last
// entry and nothing is read or written beyond it.
TEST(Exchange, LongExchangeIsCutOff) {
  // Four knights and stacked sliders of each side aim at d5.
  State s = fen("q2r2q1/1qnrnq2/1nbrbn2/3p4/1NB1BN1k/1QNRNQ2/Q2R4/3R3K w - - 0 1");
  int16_t v = s.analyze_exchange(misc::Op{int8_t(sq("c3")), s.squares[sq("c3")]},
                                 misc::Op{int8_t(sq("d5")), s.squares[sq("d5")]});
  EXPECT_GE(v, -200);
  EXPECT_LE(v, 200);
}

}  // namespace
}  // namespace corvane
