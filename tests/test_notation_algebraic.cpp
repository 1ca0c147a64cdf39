/*
 * Checks the texts of a move in both directions: algebraic, in_context and display write them,
 * parse_long and parse_short read them back. Table rows pair a FEN with a text and the expected
 * result, and expect_parse runs a row through whichever parser it is given. A short text has a
 * meaning only in its position, so each row brings its own board and side to move. The last test
 * feeds the writers' output to the parsers over sampled positions, so a change of notation on one
 * side must be matched on the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "algebraic.h"
#include "state.h"
#include "test_notation_positions.h"

namespace corvane {
namespace {

using testing_notation::fen;
using testing_notation::long_move;

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// With e8 free and the pawn on e7, the promotion letter alone decides which move is meant; without
// a letter nothing matches.
const char* const PROMOTE = "k7/4P3/8/8/8/8/8/4K3 w - - 0 1";
// All four rights are set and no piece stands between the kings and the rooks, so both wings are
// open to castling.
const char* const CASTLES = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
const char* const CASTLES_BLACK = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";
// Pawns e4 and d5 facing each other.
const char* const OPEN_CENTRE = "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
// The capture lands on the empty d6 while the pawn it takes stands on d5, so it must count as a
// capture although its destination is empty.
const char* const EN_PASSANT = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
// Knights b1 and f1 both reach d2.
const char* const TWO_KNIGHTS = "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1";

// Squares count along the ranks from a1: 28 is 3 * 8 + 4, the fifth file of the fourth rank, hence
// e4. The casts try byte-sized index types besides int.
TEST(Algebraic, SquareAndColorTexts) {
  EXPECT_EQ(algebraic::square(0), "a1");
  EXPECT_EQ(algebraic::square(7), "h1");
  EXPECT_EQ(algebraic::square(28), "e4");
  EXPECT_EQ(algebraic::square(int8_t(56)), "a8");
  EXPECT_EQ(algebraic::square(uint8_t(63)), "h8");
  EXPECT_STREQ(algebraic::color_name(White), "White");
  EXPECT_STREQ(algebraic::color_name(Black), "Black");
}

// Each move has one bad square and one good one, so the message shows which check fired. The -3
// matters because a plain signed comparison with 64 would let it through.
TEST(AlgebraicDeathTest, SquareOffTheBoardEndsTheProgram) {
  EXPECT_DEATH(algebraic::square(64), "assertion failed: \\*self < 64");
  Move m{1, 70, WhiteRook, Piece(0), Piece(0), Manoeuvre, 0, 0};
  EXPECT_DEATH(m.algebraic(), "assertion failed: dst < 64");
  m = Move{-3, 1, WhiteRook, Piece(0), Piece(0), Manoeuvre, 0, 0};
  EXPECT_DEATH(m.algebraic(), "assertion failed: src < 64");
}

TEST(Algebraic, LongForm) {
  EXPECT_EQ(Move::null().algebraic(), "0000");
  State promote = fen(PROMOTE);
  EXPECT_EQ(long_move(promote, "e7e8n").algebraic(), "e7e8n");
  EXPECT_EQ(long_move(promote, "e7e8q").promotion, WhiteQueen);
  State castles = fen(CASTLES);
  Move castle = long_move(castles, "e1g1");
  EXPECT_EQ(castle.movetype, Castle);
  EXPECT_EQ(castle.algebraic(), "e1g1");
}

struct ParseCase {
  const char* fen;
  const char* text;
  const char* expected;  // long form of the move, or the error text
};

// Folds success and failure into one string: the long form of the parsed move, or the error text.
// Comparing long forms also pins down the source square that a short text such as "Nf3" leaves
// out.
void expect_parse(Result<Move> (*parse)(const State&, std::string_view), const ParseCase& c) {
  State s = fen(c.fen);
  Result<Move> r = parse(s, c.text);
  std::string got = r.is_ok() ? r.value.algebraic() : r.error;
  EXPECT_EQ(got, c.expected) << c.fen << " / " << c.text;
}

// A well-formed text that fits no legal move gives "no matches", while a malformed one gets an
// error of its own. So "e2e4q" has no match, but "e7e8Q" is an invalid promotion because the
// letter must be lower case.
TEST(Algebraic, ParseLong) {
  const ParseCase cases[] = {
      {START, "e2e4", "e2e4"},
      {START, "g1f3", "g1f3"},
      {START, "e2e4q", "no matches"},
      {START, "e2e5", "no matches"},
      {START, "e2e9", "invalid square"},
      {START, "i2e4", "invalid square"},
      {START, "e2e", "incorrect length"},
      {START, "e2e4qq", "incorrect length"},
      {PROMOTE, "e7e8", "no matches"},
      {PROMOTE, "e7e8n", "e7e8n"},
      {PROMOTE, "e7e8Q", "invalid promotion"},
      {PROMOTE, "e7e8k", "invalid promotion"},
      {CASTLES, "e1c1", "e1c1"},
  };
  for (const ParseCase& c : cases) expect_parse(algebraic::parse_long, c);
}

// The x has to agree with the move: "Nxf3" fails on a quiet move and "ed5" on a capture, though
// "xd5" may omit the file. A hint that does not separate the candidates stays ambiguous, as "N1d2"
// does with both knights on the first rank. Trailing + and # are accepted without being verified:
// "Nf3+#" reads as a quiet knight move.
TEST(Algebraic, ParseShort) {
  const ParseCase cases[] = {
      {START, "Nf3", "g1f3"},
      {START, "Ngf3", "g1f3"},
      {START, "Ng1f3", "g1f3"},
      {START, "Nf3+#", "g1f3"},
      {START, "e4", "e2e4"},
      {START, "Nxf3", "no matches"},
      {START, "Nd2", "no matches"},
      {START, "Zf3", "invalid piece"},
      {START, "xNf3", "incorrect length"},
      {START, "N", "incorrect length"},
      {START, "++", "incorrect length"},
      {START, "e8Q", "invalid destination"},
      {START, "e8=K", "invalid promotion"},
      {START, "=Q", "missing destination"},
      {OPEN_CENTRE, "exd5", "e4d5"},
      {OPEN_CENTRE, "xd5", "e4d5"},
      {OPEN_CENTRE, "ed5", "no matches"},
      {OPEN_CENTRE, "Qxd5", "no matches"},
      {EN_PASSANT, "exd6", "e5d6"},
      {EN_PASSANT, "ed6", "no matches"},
      {TWO_KNIGHTS, "Nd2", "multiple matches"},
      {TWO_KNIGHTS, "N1d2", "multiple matches"},
      {TWO_KNIGHTS, "Nbd2", "b1d2"},
      {TWO_KNIGHTS, "Nfd2", "f1d2"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "R1a3", "a1a3"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "R5a3", "a5a3"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "Ra3", "multiple matches"},
      {CASTLES, "O-O", "e1g1"},
      {CASTLES, "0-0-0", "e1c1"},
      {CASTLES_BLACK, "0-0", "e8g8"},
      {CASTLES_BLACK, "O-O-O+", "e8c8"},
      {PROMOTE, "e8=Q+", "e7e8q"},
      {PROMOTE, "e8=N", "e7e8n"},
      {PROMOTE, "e8", "no matches"},
  };
  for (const ParseCase& c : cases) expect_parse(algebraic::parse_short, c);
}

// The two texts differ where the board is needed: display gets no State, so it can neither add a
// distinguishing file or rank nor tell mate from check.
struct ContextCase {
  const char* fen;
  const char* move;     // long form
  const char* context;  // Move::in_context
  const char* display;  // Move::display without width
};

// The file is preferred as the distinguishing mark, then the rank, then both: rooks on a1 and h1
// give "Rad1", while rooks on a1 and a5 share a file and give "R1a3".
TEST(Algebraic, InContextAndDisplay) {
  const ContextCase cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", "Ra8#", "Ra8+"},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8+", "Ra8+"},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "a1d1", "Rad1", "Rd1"},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "h1d1", "Rhd1", "Rd1"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "a1a3", "R1a3", "Ra3"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "a5a3", "R5a3", "Ra3"},
      // Queens a1, a3 and c1 all reach b2: file and rank are both needed.
      {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "a1b2", "Qa1b2", "Qb2"},
      {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "c1b2", "Qcb2", "Qb2"},
      {OPEN_CENTRE, "e4d5", "exd5", "exd5"},
      {EN_PASSANT, "e5d6", "exd6", "exd6"},
      {"3rk3/2P5/8/8/8/8/8/4K3 w - - 0 1", "c7d8q", "cxd8=Q+", "cxd8=Q+"},
      {PROMOTE, "e7e8n", "e8=N", "e8=N"},
      {CASTLES, "e1g1", "0-0", "0-0"},
      {CASTLES_BLACK, "e8c8", "0-0-0", "0-0-0"},
      {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "0-0+", "0-0+"},
      {START, "g1f3", "Nf3", "Nf3"},
  };
  for (const ContextCase& c : cases) {
    State s = fen(c.fen);
    Move m = long_move(s, c.move);
    EXPECT_EQ(m.in_context(s), c.context) << c.fen << " / " << c.move;
    EXPECT_EQ(m.display(), c.display) << c.fen << " / " << c.move;
  }
  EXPECT_EQ(Move::null().in_context(State::startpos()), "0000");
  EXPECT_EQ(Move::null().display(), "0000");
}

// The width is a minimum: "Nxf3" gains two spaces on the right at width 6 and is not cut at width
// 2.
TEST(Algebraic, DisplayPadsToWidth) {
  State s = fen("4k3/8/8/8/8/5p2/8/4K1N1 w - - 0 1");
  Move m = long_move(s, "g1f3");
  EXPECT_EQ(m.display(6), "Nxf3  ");
  EXPECT_EQ(m.display(2), "Nxf3");
  EXPECT_EQ(Move::null().display(5), "0000 ");
}

// Every legal move of many positions reads back from both of its texts.
TEST(Algebraic, EveryMoveReadsBackFromItsTexts) {
  for (const State& s : testing_notation::sample_positions()) {
    for (const Move& m : testing_notation::all_moves(s)) {
      std::string lng = m.algebraic(), shrt = m.in_context(s);
      Result<Move> a = algebraic::parse_long(s, lng);
      Result<Move> b = algebraic::parse_short(s, shrt);
      // Success is tested before the value is compared, and the first mismatch ends the test with
      // its position and text.
      ASSERT_TRUE(a.is_ok() && a.value == m)
          << s.to_fen() << " / " << lng << ": " << (a.error ? a.error : "");
      ASSERT_TRUE(b.is_ok() && b.value == m)
          << s.to_fen() << " / " << shrt << ": " << (b.error ? b.error : "");
    }
  }
}

}  // namespace
}  // namespace corvane
