#include <gtest/gtest.h>

#include <random>

#include "perft.h"
#include "test_board_helpers.h"

namespace corvane {
namespace {

using testing_board::fen;
using testing_board::find_move;
using testing_board::same_record;

// Makes the move, then takes it back; the record must come back exactly.
State apply_and_check_undo(State& s, const Move& m) {
  const State before = s;
  const SavedMetadata saved = s.save();
  s.apply(m);
  State after = s;
  s.undo(m);
  s.restore(saved);
  EXPECT_TRUE(same_record(s, before)) << before.to_fen() << " " << testing_board::move_name(m);
  return after;
}

TEST(Apply, SingleMoves) {
  struct Case {
    const char* fen;
    const char* move;
    const char* after;  // FEN after the move
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3",
       "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1"},
      // Taking the rook on its corner clears that right; leaving a corner
      // clears the mover's; any king move clears both of its side's.
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9", "h1h8", "r3k2R/8/8/8/8/8/8/R3K3 b Qq - 0 9"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9", "a1b1", "r3k2r/8/8/8/8/8/8/1R2K2R b Kkq - 4 9"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9", "e1f1", "r3k2r/8/8/8/8/8/8/R4K1R b kq - 4 9"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9", "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 4 9"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9", "e1c1", "r3k2r/8/8/8/8/8/8/2KR3R b kq - 4 9"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 9", "e8g8", "r4rk1/8/8/8/8/8/8/R3K2R w KQ - 4 10"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 9", "e8c8", "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 4 10"},
      // En passant removes the pawn behind the target square.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 5", "e5d6", "4k3/8/3P4/8/8/8/8/4K3 b - - 0 5"},
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 5", "e4d3", "4k3/8/8/8/8/3p4/8/4K3 w - - 0 6"},
      // Promotion with capture: the new piece stands there, not the pawn.
      {"r3k3/1P6/8/8/8/8/8/4K3 w q - 0 1", "b7a8q", "Q3k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      {"4k3/8/8/8/8/8/6p1/4K2R b K - 0 1", "g2h1n", "4k3/8/8/8/8/8/8/4K2n w - - 0 2"},
      // A double push sets the square even when no pawn can take.
      {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", "a2a4", "4k3/8/8/8/P7/8/8/4K3 b - a3 0 1"},
  };
  for (const Case& c : cases) {
    State s = fen(c.fen);
    const Move m = find_move(s, c.move);
    const State after = apply_and_check_undo(s, m);
    EXPECT_EQ(after.to_fen(), c.after) << c.fen << " " << c.move;
    EXPECT_EQ(after.key, after.zobrist()) << c.fen << " " << c.move;
    EXPECT_EQ(after.incheck, after.in_check(after.turn)) << c.fen << " " << c.move;
    EXPECT_TRUE(same_record(after, fen(c.after))) << c.fen << " " << c.move;
  }
}

TEST(Apply, NullMove) {
  State s = fen("4k3/8/8/8/3Pp3/8/8/4K3 b - d3 4 20");
  const State before = s;
  const SavedMetadata saved = s.save();
  s.apply_null();
  EXPECT_EQ(s.to_fen(), "4k3/8/8/8/3Pp3/8/8/4K3 w - - 5 21");
  EXPECT_EQ(s.key, s.zobrist());
  EXPECT_FALSE(s.incheck);
  s.undo_null();
  s.restore(saved);
  EXPECT_TRUE(same_record(s, before));
}

// The accumulator stack follows apply and undo only when it is in use; a
// null move never touches it.
TEST(Apply, AccumulatorStackLength) {
  State s = State::startpos();
  const Move m = find_move(s, "e2e4");
  SavedMetadata saved = s.save();
  s.apply(m);
  EXPECT_TRUE(s.s1.empty());
  s.undo(m);
  s.restore(saved);
  EXPECT_TRUE(s.s1.empty());

  s.s1.emplace_back();
  s.apply(m);
  EXPECT_EQ(s.s1.size(), 2u);
  const SavedMetadata null_saved = s.save();
  s.apply_null();
  EXPECT_EQ(s.s1.size(), 2u);
  s.undo_null();
  s.restore(null_saved);
  s.undo(m);
  s.restore(saved);
  EXPECT_EQ(s.s1.size(), 1u);
}

// The check bits a move carries, from the position after it.
unsigned check_bits_after(const State& after, const Move& m) {
  const Color mover = !after.turn;
  const unsigned ko = after.king_square(after.turn);
  const uint64_t occ = after.occupancy();
  uint64_t attackers = 0;
  for (unsigned k = Queen; k <= Pawn; ++k) {
    for (uint64_t b = after.boards[mover + Kind(k)]; b; b &= b - 1) {
      const unsigned s = unsigned(std::countr_zero(b));
      const uint64_t a =
          k == Pawn ? misc::pawn_attacks(mover, uint64_t(1) << s) : misc::piece_destinations(Kind(k), s, occ);
      if (a >> ko & 1) attackers |= uint64_t(1) << s;
    }
  }
  const unsigned direct = unsigned(attackers >> m.dst & 1);
  const unsigned discovered = (attackers & ~(uint64_t(1) << m.dst)) ? 2 : 0;
  return direct | discovered;
}

// Random games from every suite position: after every move and null move the
// key equals the recomputed one and the check flag is right; taking the moves
// back restores each record exactly; every move's fields match the board.
TEST(Apply, RandomGamesKeepEveryInvariant) {
  std::mt19937_64 rng(20240601);
  size_t castles = 0, en_passant = 0, promotions = 0;
  for (const perft::PerftTest& test : perft::PERFT_TESTS) {
    for (int game = 0; game < 6; ++game) {
      State s = fen(test.fen);
      // A twin with an accumulator stack takes the other path through apply.
      State twin = s;
      twin.s1.emplace_back();
      std::vector<std::pair<Move, State>> line;
      for (int ply = 0; ply < 80; ++ply) {
        const std::vector<Move> moves = testing_board::all_moves(s);
        if (moves.empty()) break;
        // Prefer the rare move kinds so that each walk meets them.
        std::vector<Move> rare;
        for (const Move& m : moves)
          if (m.is_unusual() || m.movetype == Castle) rare.push_back(m);
        const Move m = !rare.empty() && rng() % 2 ? rare[rng() % rare.size()] : moves[rng() % moves.size()];
        castles += m.movetype == Castle;
        en_passant += m.movetype == CaptureEnPassant;
        promotions += m.is_promotion();

        ASSERT_EQ(s.squares[m.src], m.piece);
        if (m.movetype == CaptureEnPassant)
          ASSERT_EQ(s.squares[m.dst], Null);
        else if (m.is_capture())
          ASSERT_EQ(s.squares[m.dst], m.captured);
        else
          ASSERT_EQ(s.squares[m.dst], Null);

        if (!s.incheck) {
          const State before = s;
          const SavedMetadata saved = s.save();
          s.apply_null();
          ASSERT_EQ(s.key, s.zobrist());
          ASSERT_FALSE(s.in_check(s.turn));
          s.undo_null();
          s.restore(saved);
          ASSERT_TRUE(same_record(s, before));
        }

        line.emplace_back(m, s);
        s.apply(m);
        ASSERT_EQ(s.key, s.zobrist()) << line.back().second.to_fen() << " " << testing_board::move_name(m);
        ASSERT_EQ(s.incheck, s.in_check(s.turn))
            << line.back().second.to_fen() << " " << testing_board::move_name(m);
        if (m.movetype != Castle && m.movetype != CaptureEnPassant) {
          ASSERT_EQ(m.givescheck, check_bits_after(s, m))
              << line.back().second.to_fen() << " " << testing_board::move_name(m);
        }
        ASSERT_TRUE(s.s1.empty());
        twin.apply(m);
        ASSERT_EQ(twin.s1.size(), line.size() + 1);
        twin.s1.clear();
        ASSERT_TRUE(same_record(s, twin));
        twin.s1.resize(line.size() + 1);
      }
      while (!line.empty()) {
        auto& [m, before] = line.back();
        s.undo(m);
        s.restore(before.save());
        ASSERT_TRUE(same_record(s, before)) << before.to_fen() << " " << testing_board::move_name(m);
        twin.undo(m);
        twin.restore(before.save());
        ASSERT_EQ(twin.s1.size(), line.size());
        twin.s1.clear();
        ASSERT_TRUE(same_record(twin, before));
        twin.s1.resize(line.size());
        line.pop_back();
      }
    }
  }
  EXPECT_GT(castles, 20u);
  EXPECT_GT(en_passant, 20u);
  EXPECT_GT(promotions, 20u);
}

}  // namespace
}  // namespace corvane
