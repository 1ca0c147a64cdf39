/*
 * Checks the 16-bit form of a move, which holds only the two squares and a promotion, so
 * Move::decompress has to recover the piece, capture and move type from the position. Legal moves
 * must come back whole, and a word that fits no piece movement must give the null move. One gap is
 * part of the contract: a move that leaves the mover's own king attacked is still returned, and
 * whoever decompresses has to test for that. The tests cover fixed words, sampled legal moves, all
 * 65536 words and a table of refusals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algebraic.h"
#include "state.h"
#include "test_notation_positions.h"

namespace corvane {
namespace {

using testing_notation::fen;
using testing_notation::long_move;

// Compares the raw bytes, so a leftover score would count too. The equality operator is looser:
// the survival test below finds a move scored 5 equal to one scored 0.
bool is_zero_move(const Move& m) {
  const Move zero = Move::null();
  return std::memcmp(&m, &zero, sizeof(Move)) == 0;
}

TEST(Compress, Words) {
  // The source takes bits 0 to 5 and the destination bits 6 to 11: g1 is 6 and f3 is 21, so 6 + 21
  // * 64 = 1350.
  EXPECT_EQ(long_move(State::startpos(), "g1f3").compress(), 1350);
  // A promotion adds its kind from bit 12 and sets bit 15: 52 + 60 * 64 + 4 * 4096 + 32768 =
  // 53044.
  EXPECT_EQ(long_move(fen("k7/4P3/8/8/8/8/8/4K3 w - - 0 1"), "e7e8n").compress(), 53044);
  EXPECT_EQ(Move::null().compress(), 0);
  EXPECT_TRUE(is_zero_move(Move::decompress(State::startpos(), 0)));
}

// Every legal move comes back whole from its word, without check bits.
TEST(Compress, LegalMovesSurviveCompression) {
  for (const State& s : testing_notation::sample_positions()) {
    for (Move m : testing_notation::all_moves(s)) {
      // A nonzero score shows that the word does not carry it: the move that comes back must have
      // score 0.
      m.score = 5;
      Move back = Move::decompress(s, m.compress());
      ASSERT_TRUE(back == m) << s.to_fen() << " / " << m.algebraic();
      EXPECT_EQ(back.givescheck, 0);
      EXPECT_EQ(back.score, 0);
    }
  }
}

// Any word decompresses to the null move, to a legal move, or to a move that
// is legal but for leaving the mover's king attacked.
TEST(Compress, EveryWordIsNullLegalOrSelfCheck) {
  std::vector<State> positions = testing_notation::sample_positions();
  // Each position costs 65536 decompressions, so only every seventh sample is tried.
  for (size_t i = 0; i < positions.size(); i += 7) {
    const State& s = positions[i];
    std::vector<Move> legal = testing_notation::all_moves(s);
    // The counter is wider than the word, since a 16-bit one would wrap to 0 and the loop would
    // not end.
    for (uint32_t word = 0; word < 65536; ++word) {
      Move m = Move::decompress(s, uint16_t(word));
      if (m.is_null()) {
        ASSERT_TRUE(is_zero_move(m));
        continue;
      }
      bool found = false;
      for (const Move& l : legal) found |= l == m;
      if (found) continue;
      // Castling gets no allowance for self-check: decompress must itself refuse a king that
      // starts on, crosses or reaches an attacked square.
      ASSERT_NE(m.movetype, Castle) << s.to_fen() << " / " << word;
      // The move is made on a copy, and the check is asked for s.turn, the side that moved.
      State after = s.clone_empty();
      after.apply(m);
      ASSERT_TRUE(after.in_check(s.turn)) << s.to_fen() << " / " << m.algebraic() << " / " << word;
    }
  }
}

// Builds a word by hand, independently of Move::compress: "e7" becomes 6 * 8 + 4 = 52. A nonzero
// promotion kind also sets the top bit.
uint16_t word(const char* from, const char* to, int promotion_kind = 0) {
  auto sq = [](const char* s) { return (s[1] - '1') * 8 + (s[0] - 'a'); };
  uint16_t w = uint16_t(sq(from) | (sq(to) << 6) | (promotion_kind << 12));
  return promotion_kind ? uint16_t(w | 0x8000) : w;
}

// Rows pair a small position with a word whose move the placement, the rights or the en-passant
// square rules out. In the last row d6 is empty and the FEN names no en-passant square, so the
// pawn's diagonal step has nothing to take.
TEST(Compress, RefusedWords) {
  const char* castles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const struct {
    const char* what;
    const char* fen;
    uint16_t word;
  } cases[] = {
      {"empty source", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", word("e4", "e5")},
      {"enemy piece on the source", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       word("e7", "e5")},
      {"own piece on the destination", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       word("d1", "d2")},
      {"push to the last rank without the promotion bit", "k7/4P3/8/8/8/8/8/4K3 w - - 0 1", word("e7", "e8")},
      {"promotion of a rook", "k7/4R3/8/8/8/8/8/4K3 w - - 0 1", word("e7", "e8", Queen)},
      {"promotion short of the last rank", "k7/8/4P3/8/8/8/8/4K3 w - - 0 1", word("e6", "e7", Queen)},
      {"promotion to a king", "k7/4P3/8/8/8/8/8/4K3 w - - 0 1", word("e7", "e8", King)},
      {"promotion to a pawn", "k7/4P3/8/8/8/8/8/4K3 w - - 0 1", word("e7", "e8", Pawn)},
      {"castling without the right", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", word("e1", "g1")},
      {"castling through a piece on f1", "r3k2r/8/8/8/8/8/8/R3KB1R w KQkq - 0 1", word("e1", "g1")},
      {"castling onto a piece on g1", "r3k2r/8/8/8/8/8/8/R3K1NR w KQkq - 0 1", word("e1", "g1")},
      {"castling out of check", "r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", word("e1", "g1")},
      {"castling across an attacked f1", "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", word("e1", "g1")},
      {"castling into an attacked g1", "r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq - 0 1", word("e1", "g1")},
      {"queenside castling past a piece on b1", "r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1", word("e1", "c1")},
      {"king jumps three squares", castles, word("e1", "b1")},
      {"rook moves through a piece", "4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", word("a1", "a3")},
      {"bishop moves like a rook", "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", word("c1", "c4")},
      {"pawn captures straight ahead", "4k3/8/8/4p3/4P3/8/8/4K3 w - - 0 1", word("e4", "e5")},
      {"pawn steps sideways", "4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", word("e4", "f4")},
      {"pawn moves diagonally onto an empty square", "4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", word("e4", "f5")},
      {"double step jumps a piece", "4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1", word("e2", "e4")},
      {"double step from the third rank", "4k3/8/8/8/8/4P3/8/4K3 w - - 0 1", word("e3", "e5")},
      {"Black pawn moves backwards", "4k3/8/8/4p3/8/8/8/4K3 b - - 0 1", word("e5", "e6")},
      {"capture on a stale en-passant square", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", word("e5", "d6")},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_zero_move(Move::decompress(fen(c.fen), c.word))) << c.what;
  }
  // The Black castling masks are White's moved to the eighth rank.
  EXPECT_EQ(Move::decompress(fen(castles), word("e1", "c1")).movetype, Castle);
  EXPECT_EQ(Move::decompress(fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1"), word("e8", "g8")).movetype, Castle);
  // Only the knight on g8 differs from the accepted case above, so the blocked path is what causes
  // the refusal.
  EXPECT_TRUE(is_zero_move(Move::decompress(fen("r3k1nr/8/8/8/8/8/8/R3K2R b KQkq - 0 1"), word("e8", "g8"))));
}

// Moving to d3 opens the e-file to the rook on e7, yet the move comes back with its piece and type
// filled in. Code that plays a decompressed move must check the mover's king afterwards.
TEST(Compress, SelfCheckIsStillReturned) {
  // The bishop on e2 is pinned against its king.
  State s = fen("4k3/4r3/8/8/8/8/4B3/4K3 w - - 0 1");
  Move m = Move::decompress(s, word("e2", "d3"));
  EXPECT_FALSE(m.is_null());
  EXPECT_EQ(m.piece, WhiteBishop);
  EXPECT_EQ(m.movetype, Manoeuvre);
  EXPECT_EQ(m.givescheck, 0);
}

}  // namespace
}  // namespace corvane
