#include <gtest/gtest.h>

#include "test_board_helpers.h"

namespace corvane {
namespace {

using testing_board::fen;
using testing_board::find_move;
using testing_board::move_name;
using testing_board::names;
using Names = std::vector<std::string>;

TEST(Movegen, StartPositionOrder) {
  auto [early, late] = State::startpos().legal_moves();
  EXPECT_TRUE(early.empty());
  EXPECT_EQ(names(late),
            (Names{"b1a3", "b1c3", "g1f3", "g1h3", "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4",
                   "d2d3", "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4"}));
  for (const Move& m : late) {
    EXPECT_EQ(m.movetype, m.piece == WhitePawn ? PawnManoeuvre : Manoeuvre);
    EXPECT_EQ(m.givescheck, 0);
    EXPECT_EQ(m.score, 0);
  }
}

// Push promotions come before capture promotions, each queen, rook, bishop,
// knight; the check bits see through the square the pawn left.
TEST(Movegen, PromotionOrderAndChecks) {
  auto [early, late] = fen("r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1").legal_moves();
  EXPECT_EQ(names(early), (Names{"b7b8q", "b7b8r", "b7b8b", "b7b8n", "b7a8q", "b7a8r", "b7a8b", "b7a8n"}));
  const uint8_t checks[] = {1, 1, 0, 0, 1, 1, 0, 0};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(early[i].givescheck, checks[i]) << move_name(early[i]);
    EXPECT_EQ(early[i].movetype, i < 4 ? Promotion : PromotionByCapture);
    EXPECT_EQ(early[i].captured, i < 4 ? Piece(0) : BlackRook);
  }
  for (const Move& m : late) EXPECT_EQ(m.piece, WhiteKing);

  const State back = fen("8/4P3/8/8/8/4k3/8/K7 w - - 0 1");
  EXPECT_EQ(find_move(back, "e7e8q").givescheck, 1);
  EXPECT_EQ(find_move(back, "e7e8r").givescheck, 1);
  EXPECT_EQ(find_move(back, "e7e8b").givescheck, 0);
}

TEST(Movegen, DoubleCheckAllowsOnlyKingMoves) {
  auto [early, late] = fen("4r1k1/8/8/b7/8/8/8/3QK2R w K - 0 1").legal_moves();
  EXPECT_TRUE(early.empty());
  EXPECT_EQ(names(late), (Names{"e1f1", "e1f2"}));
}

TEST(Movegen, Castling) {
  struct Case {
    const char* fen;
    Names castles;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", {"e8g8", "e8c8"}},
      // In check: never.
      {"4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", {}},
      // f1 attacked stops the king side; b1 attacked does not stop the queen side.
      {"1r2k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", {"e1c1"}},
      // Occupied squares between king and rook.
      {"4k3/8/8/8/8/8/8/RN2K1nR w KQ - 0 1", {}},
      // Rights are trusted as read: only those given.
      {"r3k2r/8/8/8/8/8/8/R3K2R w Q - 0 1", {"e1c1"}},
  };
  for (const Case& c : cases) {
    Names got;
    for (const Move& m : testing_board::all_moves(fen(c.fen)))
      if (m.movetype == Castle) got.push_back(move_name(m));
    EXPECT_EQ(got, c.castles) << c.fen;
  }
}

TEST(Movegen, EnPassant) {
  struct Case {
    const char* fen;
    bool legal;
    uint8_t givescheck;
  };
  const Case cases[] = {
      {"8/8/8/3pP3/8/8/8/K3k3 w - d6 0 1", true, 0},
      // King and rook on the fifth rank with both pawns between: illegal.
      {"8/8/8/K2pP2r/8/8/8/4k3 w - d6 0 1", false, 0},
      // Capturing uncovers the rook's check along the rank.
      {"8/8/8/1k1pP1R1/8/8/8/4K3 w - d6 0 1", true, 4},
      // The double-pushed pawn gives check; taking it en passant answers it.
      {"8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", true, 0},
      // A pinned pawn may not take en passant off its diagonal.
      {"7b/8/8/3pP3/8/8/1K6/7k w - d6 0 1", false, 0},
  };
  for (const Case& c : cases) {
    auto [early, late] = fen(c.fen).legal_moves();
    int found = 0;
    for (const Move& m : early) {
      if (m.movetype != CaptureEnPassant) continue;
      ++found;
      EXPECT_EQ(move_name(m), "e5d6") << c.fen;
      EXPECT_EQ(m.captured, BlackPawn);
      EXPECT_EQ(m.givescheck, c.givescheck) << c.fen;
    }
    EXPECT_EQ(found, c.legal ? 1 : 0) << c.fen;
  }
}

TEST(Movegen, CheckBits) {
  struct Case {
    const char* fen;
    const char* move;
    uint8_t givescheck;
  };
  const Case cases[] = {
      {"4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4d6", 1},
      {"4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4c3", 0},
      // Off the rook's file: discovered; onto f6 also direct.
      {"4k3/8/8/8/4N3/8/8/K3R3 w - - 0 1", "e4f6", 3},
      {"4k3/8/8/8/4N3/8/8/K3R3 w - - 0 1", "e4c5", 2},
      // A king leaving the line uncovers; staying on it does not.
      {"4k3/8/8/8/8/8/4K3/4R3 w - - 0 1", "e2d3", 2},
      {"4k3/8/8/8/8/8/4K3/4R3 w - - 0 1", "e2e3", 0},
      // Castling checks with the rook from its new square.
      {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1},
      {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", 1},
      {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", 0},
      // Pawn pushes and captures.
      {"4k3/8/3P4/8/8/8/8/4K3 w - - 0 1", "d6d7", 1},
      {"4k3/8/8/8/8/8/3P4/4K3 w - - 0 1", "d2d4", 0},
      {"8/8/8/8/1k6/8/2P5/4K3 w - - 0 1", "c2c3", 1},
      {"4k3/8/2n5/1P6/8/8/8/4K3 w - - 0 1", "b5c6", 0},
      {"8/8/8/8/8/1k6/4p3/3Q3K b - - 0 1", "e2d1q", 1},
      // A bishop's discovered check by moving a pawn off the diagonal.
      {"7k/8/8/8/3P4/8/1B6/4K3 w - - 0 1", "d4d5", 2},
  };
  for (const Case& c : cases) {
    const State s = fen(c.fen);
    EXPECT_EQ(find_move(s, c.move).givescheck, c.givescheck) << c.fen << " " << c.move;
  }
}

TEST(Movegen, PinnedPieces) {
  struct Case {
    const char* fen;
    char kind;  // the pinned piece's letter
    Names early, late;
  };
  const Case cases[] = {
      // A rook pinned along the file: along it and the capture of the pinner.
      {"4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1", 'R', {"e2e8"}, {"e2e3", "e2e4", "e2e5", "e2e6", "e2e7"}},
      // A bishop or knight pinned on a file has no move.
      {"4r1k1/8/8/8/8/8/4B3/4K3 w - - 0 1", 'B', {}, {}},
      {"4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", 'N', {}, {}},
      // A queen pinned diagonally slides on the diagonal.
      {"6k1/8/8/8/1b6/8/3Q4/4K3 w - - 0 1", 'Q', {"d2b4"}, {"d2c3"}},
      // Pawns: pushes along a file pin, the capture of a diagonal pinner.
      {"4r1k1/8/8/8/8/8/4P3/4K3 w - - 0 1", 'P', {}, {"e2e3", "e2e4"}},
      {"6k1/8/8/8/8/2b5/3P4/4K3 w - - 0 1", 'P', {"d2c3"}, {}},
      {"6k1/8/8/8/8/8/K2P3r/8 w - - 0 1", 'P', {}, {}},
      // A pawn pinned on the seventh rank promotes only by taking the pinner.
      {"1q4k1/2P5/3K4/8/8/8/8/8 w - - 0 1", 'P', {"c7b8q", "c7b8r", "c7b8b", "c7b8n"}, {}},
  };
  for (const Case& c : cases) {
    const State s = fen(c.fen);
    auto [early, late] = s.legal_moves();
    Names e, l;
    for (const Move& m : early)
      if (piece::abbrev(m.piece) == c.kind) e.push_back(move_name(m));
    for (const Move& m : late)
      if (piece::abbrev(m.piece) == c.kind) l.push_back(move_name(m));
    EXPECT_EQ(e, c.early) << c.fen;
    EXPECT_EQ(l, c.late) << c.fen;
  }
}

// Selectivity filters only the quiet list; lists are appended to, not cleared.
TEST(Movegen, Selectivity) {
  size_t checking_seen = 0;
  for (const char* text : {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                           "4k3/8/8/4N3/8/8/8/K3R3 w - - 0 1", "5k2/8/8/8/8/8/8/4K2R w K - 0 1"}) {
    const State s = fen(text);
    auto [early, late] = s.legal_moves();
    Names checking;
    for (const Move& m : late)
      if (m.gives_check()) checking.push_back(move_name(m));
    checking_seen += checking.size();

    MoveList e1, l1, e2, l2;
    e1.push(Move::null());
    l1.push(Move::null());
    s.generate_legal_moves(movegen::ActiveOnly, e1, l1);
    s.generate_legal_moves(movegen::GainfulOnly, e2, l2);
    EXPECT_EQ(e1.size(), early.size() + 1);
    EXPECT_TRUE(e1[0].is_null() && l1[0].is_null());
    for (uint32_t i = 0; i < early.size(); ++i) {
      EXPECT_EQ(e1[i + 1], early[i]);
      EXPECT_EQ(e2[i], early[i]);
    }
    Names active = names(l1);
    active.erase(active.begin());
    EXPECT_EQ(active, checking) << text;
    EXPECT_TRUE(l2.empty());
  }
  EXPECT_GT(checking_seen, 0u);
}

TEST(Movegen, CheckAndAttackServices) {
  const State s = fen("4r1k1/8/8/8/8/8/4K3/8 w - - 0 1");
  EXPECT_TRUE(s.incheck);
  EXPECT_TRUE(s.in_check(White));
  EXPECT_FALSE(s.in_check(Black));
  EXPECT_EQ(s.attackers(s.king_square(White)), uint64_t(1) << 60);
  // With the king lifted, the rook's file runs on to e1: the king may not
  // step back along it.
  const uint64_t without_king = s.occupancy() & ~(uint64_t(1) << 12);
  EXPECT_TRUE(s.attacks_by(Black, without_king) >> 4 & 1);
  EXPECT_FALSE(s.attacks_by(Black, s.occupancy()) >> 4 & 1);
  for (const Move& m : testing_board::all_moves(s)) EXPECT_NE(move_name(m), "e2e1");
}

TEST(Movegen, MovesEqualIgnoringCheckBitsAndScore) {
  Move a = State::startpos().legal_moves().second[0];
  Move b = a;
  b.givescheck = 3;
  b.score = -5;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(movetype::fast_eq(a, b));
  b.dst = 17;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(movetype::fast_eq(a, b));
}

}  // namespace
}  // namespace corvane
