/*
 * Checks reading and writing of FEN texts: refused texts with their exact message, accepted texts
 * with the form they are written back in, single fields, words left after a FEN, the perft suite
 * and random input. A text goes through from_fen, which refuses further words, or from_fen_fields,
 * which leaves them in the token reader. On success the tests compare what to_fen() writes, the
 * stored key with a recomputed one, or the whole record. Messages are compared word for word, so
 * rewording one in the reader means changing its rows here.
 */
#include <gtest/gtest.h>

#include <random>

#include "perft.h"
#include "test_board_helpers.h"

namespace corvane {
namespace {

// Also serves as its own expected output, so it must stay exactly as to_fen() writes it.
constexpr const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

TEST(Fen, Errors) {
  struct Case {
    const char* fen;
    const char* error;
  };
  // Where a rank overruns decides the message: in 4K2R1 eight files are full before the 1, so
  // there are too many, while the second 5 of 55 overshoots a rank still open, which counts as
  // incomplete. A clock of -1 is an invalid number, but + and 0-0 are no clocks and count as
  // trailing fields. Eight pawns leave none that could have promoted, so a third knight is one too
  // many. The four en passant rows lack, in turn, the right side to move, a pawn on e4, an empty
  // e2 and a possible target rank.
  const Case cases[] = {
      {"", "nothing to parse"},
      {" \t ", "nothing to parse"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w - - 0 1", "more than eight ranks"},
      {"ppppppppp/8/8/8/8/8/8/8 w - - 0 1", "more than eight files"},
      {"4k3/8/8/8/8/8/8/4K2R1 w - - 0 1", "more than eight files"},
      {"ppp/8/8/8/8/8/8/8 w - - 0 1", "incomplete rank"},
      {"55/8/8/8/8/8/8/8 w - - 0 1", "incomplete rank"},
      {"8/8/8/8/8/8/8 w - - 0 1", "fewer than eight ranks"},
      {"4k3/8/8/8/8/8/8/4X3 w - - 0 1", "spurious character in layout"},
      {"4k3/8/8/8/8/8/8/0 w - - 0 1", "spurious character in layout"},
      {"4k3/8/8/8/8/8/8/9 w - - 0 1", "spurious character in layout"},
      {"4k3/8/8/8/8/8/8/4K3", "missing side to move"},
      {"4k3/8/8/8/8/8/8/4K3 white - - 0 1", "invalid side to move"},
      {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", "invalid side to move"},
      {"4k3/8/8/8/8/8/8/4K3 w", "missing castling rights"},
      {"4k3/8/8/8/8/8/8/4K3 w K-", "spurious character in rights"},
      {"4k3/8/8/8/8/8/8/4K3 w x - 0 1", "spurious character in rights"},
      {"4k3/8/8/8/8/8/8/4K3 w - ", "missing en passant target"},
      {"4k3/8/8/8/8/8/8/4K3 w - e9 0 1", "invalid en passant target"},
      {"4k3/8/8/8/8/8/8/4K3 w - e 0 1", "invalid en passant target"},
      {"4k3/8/8/8/8/8/8/4K3 w - e3e 0 1", "invalid en passant target"},
      {"4k3/8/8/8/8/8/8/4K3 w - i3 0 1", "invalid en passant target"},
      {"4k3/8/8/8/8/8/8/4K3 w - - -1 1", "invalid number of ply since zeroing"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 65536 1", "invalid number of ply since zeroing"},
      {"4k3/8/8/8/8/8/8/4K3 w - - +", "trailing fields"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0-0", "trailing fields"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 -3", "invalid move number"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 65536", "invalid move number"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 x", "trailing fields"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 e2e4", "trailing fields"},
      // Syntax errors come first, whatever the placement.
      {"8/8/8/8/8/8/8/8 x - - 0 1", "invalid side to move"},
      // Placements outside what the engine can play.
      {"8/8/8/8/8/8/8/8 w - - 0 1", "white must have exactly one king"},
      {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "white must have exactly one king"},
      {"8/8/8/8/8/8/8/4K3 w - - 0 1", "black must have exactly one king"},
      {"kk6/8/8/8/8/8/8/4K3 w - - 0 1", "black must have exactly one king"},
      {"4k3/8/8/8/8/8/8/P3K3 w - - 0 1", "pawn on the first or last rank"},
      {"p3k3/8/8/8/8/8/8/4K3 w - - 0 1", "pawn on the first or last rank"},
      {"4k3/8/8/8/8/8/4r3/4K3 b - - 0 1", "side not to move is in check"},
      {"8/8/8/8/8/8/3kK3/8 w - - 0 1", "side not to move is in check"},
      {"QQQQkQQQ/QQQQQQQQ/8/8/8/8/8/4K3 b - - 0 1", "white has more pieces than promotions allow"},
      {"4k3/8/8/8/8/8/PPPPPPPP/NNN1K3 w - - 0 1", "white has more pieces than promotions allow"},
      {"4k3/8/8/8/8/pppppppp/p7/4K3 w - - 0 1", "black has more pieces than promotions allow"},
      {"4k3/8/8/8/4P3/8/8/4K3 w - e3 0 1", "en passant target without a pawn that just advanced two squares"},
      {"4k3/8/8/8/8/8/8/4K3 b - e3 0 1", "en passant target without a pawn that just advanced two squares"},
      {"4k3/8/8/8/4P3/8/4P3/4K3 b - e3 0 1",
       "en passant target without a pawn that just advanced two squares"},
      {"4k3/8/8/8/8/8/8/4K3 w - a1 0 1", "en passant target without a pawn that just advanced two squares"},
  };
  for (const Case& c : cases) {
    const Result<State> r = State::from_fen(c.fen);
    // Stops at the first text wrongly accepted, since a successful result has no error text to
    // compare.
    ASSERT_FALSE(r) << c.fen;
    // Compares characters, not addresses: error is a plain const char*.
    EXPECT_STREQ(r.error, c.error) << c.fen;
  }
}

TEST(Fen, Accepted) {
  struct Case {
    const char* fen;
    const char* written;  // nullptr: written back as read
  };
  // In kqKQQ the K is dropped for want of a rook on h1 and the q for want of one on a8; the
  // repeated Q does no harm, and the rest comes out in the fixed order Qk. Move number 32768
  // stands for ply 2 * 32767 = 65534 with White to move and 65535 with Black, which is why larger
  // numbers are written back as 32768.
  const Case cases[] = {
      {START, nullptr},
      // A short first rank leaves its last squares empty.
      {"4k3/8/8/8/8/8/K7/4 w - - 0 1", "4k3/8/8/8/8/8/K7/8 w - - 0 1"},
      // Rights reduced to what the rooks and kings allow.
      {"r3k3/8/8/8/8/8/8/R3K3 w KQkq - 0 1", "r3k3/8/8/8/8/8/8/R3K3 w Qq - 0 1"},
      {"rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w KQkq - 0 1",
       "rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w Qq - 0 1"},
      {"4k2r/8/8/8/8/8/8/R3K3 w kqKQQ - 0 1", "4k2r/8/8/8/8/8/8/R3K3 w Qk - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R2K3R w kq - 0 1"},
      // Clocks: "+" accepted, the move number turned into plies and back.
      {"4k3/8/8/8/8/8/8/4K3 b - - +12 +40", "4k3/8/8/8/8/8/8/4K3 b - - 12 40"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      // Move numbers past the last one the ply counter holds saturate at it.
      {"4k3/8/8/8/8/8/8/4K3 b - - 65535 32768", nullptr},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 40000", "4k3/8/8/8/8/8/8/4K3 w - - 0 32768"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 65535", "4k3/8/8/8/8/8/8/4K3 b - - 0 32768"},
      // Clocks left out, both or the move number, read as 0 and 1.
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 5",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 5 1"},
      // Surrounding white space of every kind.
      {"\t4k3/8/8/8/8/8/8/4K3\r\nw  -\f- 0 1 \n", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
  };
  for (const Case& c : cases) {
    const Result<State> r = State::from_fen(c.fen);
    ASSERT_TRUE(r) << c.fen << ": " << r.error;
    EXPECT_EQ(r.value.to_fen(), c.written ? c.written : c.fen);
    // The reader must leave the key already complete, because later moves are checked against a
    // full recomputation.
    EXPECT_EQ(r.value.key, r.value.zobrist());
    // A position just read has no accumulator stack; a caller that wants one adds the first entry
    // itself.
    EXPECT_TRUE(r.value.s1.empty());
  }
}

// Ply counts half-moves from 0: move 30 is 2 * 29 = 58 with White to move and 59 with Black. Move
// number 0 must give ply 0 rather than wrap below zero.
TEST(Fen, FieldsAndPly) {
  const State s = testing_board::fen("4k3/8/8/8/8/8/8/4K2R b K - 7 1");
  EXPECT_EQ(s.ply, 1);
  EXPECT_EQ(s.dfz, 7);
  // White's king-side right alone is bit 0 of the rights mask.
  EXPECT_EQ(s.rights, 1);
  EXPECT_EQ(s.turn, Black);
  EXPECT_EQ(s.to_fen(), "4k3/8/8/8/8/8/8/4K2R b K - 7 1");
  EXPECT_EQ(testing_board::fen("4k3/8/8/8/8/8/8/4K3 w - - 0 30").ply, 58);
  EXPECT_EQ(testing_board::fen("4k3/8/8/8/8/8/8/4K3 b - - 0 30").ply, 59);
  EXPECT_EQ(testing_board::fen("4k3/8/8/8/8/8/8/4K3 b - - 0 0").ply, 0);
  EXPECT_TRUE(testing_board::fen("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1").incheck);
  const State ep = testing_board::fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
  // Squares count from a1 along the ranks, so d6 is 5 * 8 + 3 = 43.
  EXPECT_EQ(ep.enpass, 43);
}

// With or without its clocks, a FEN ends where the words are no clocks:
// "moves", a move in either notation (castling written with zeros too).
TEST(Fen, FieldsReaderLeavesFurtherWords) {
  struct Case {
    const char* text;
    const char* fen;
    const char* rest;
  };
  // The clocks are optional one by one: in "3 e2e4" the 3 is taken as the first clock and the move
  // number falls back to 1. The word 0-0-0 starts with a digit but must be left whole, not read as
  // a clock of 0.
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4", START, "moves e2e4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - moves e2e4", START, "moves e2e4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 3 e2e4 e7e5",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 3 1", "e2e4 e7e5"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0-0-0 O-O", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "0-0-0 O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 4 9 Nf3", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 4 9", "Nf3"},
  };
  for (const Case& c : cases) {
    util::Tokens tokens(c.text);
    // The reader consumes words from this object, so afterwards its rest shows where the FEN was
    // taken to end.
    const Result<State> r = State::from_fen_fields(tokens);
    ASSERT_TRUE(r) << c.text << ": " << r.error;
    EXPECT_EQ(r.value.to_fen(), c.fen) << c.text;
    // Trimmed because white space between the FEN and the next word may still be in rest.
    EXPECT_EQ(util::trim(tokens.rest), c.rest) << c.text;
  }
}

TEST(Fen, SuiteRoundTrips) {
  for (const perft::PerftTest& t : perft::PERFT_TESTS) {
    const Result<State> r = State::from_fen(t.fen);
    ASSERT_TRUE(r) << t.fen << ": " << r.error;
    // This holds only for suite positions already in written form: one with a right that the
    // reader drops, or without clocks, would fail here.
    EXPECT_EQ(r.value.to_fen(), t.fen);
    // Reading the written text again must rebuild the whole record, including whatever the FEN
    // text itself does not show.
    EXPECT_TRUE(testing_board::same_record(r.value, State::from_fen(r.value.to_fen()).value));
  }
}

// Random texts and mutated FENs never crash the reader; whatever it accepts
// reads back the same and can be played from.
TEST(Fen, FuzzedInput) {
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937_64 rng(99);
  // Mixes characters valid in some field with ones such as 9, x and the tab, so that edits hit
  // both the syntax checks and the word splitting.
  const std::string alphabet = "KQRBNPkqrbnp0123456789/ -wbacdefgh+x\t";
  std::vector<std::string> seeds;
  for (const perft::PerftTest& t : perft::PERFT_TESTS) seeds.push_back(t.fen);
  size_t accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Every fourth text is pure noise of 0 to 79 characters, which mostly tests refusal; the
    // others start from a valid FEN so that a fair share gets past the syntax checks.
    if (i % 4 == 0) {
      const size_t n = rng() % 80;
      for (size_t j = 0; j < n; ++j) text += alphabet[rng() % alphabet.size()];
    } else {
      text = seeds[rng() % seeds.size()];
      // Counts down to 0 inclusive, so a seed gets one to four edits.
      for (int e = int(rng() % 4); e >= 0; --e) {
        // An empty text must not reach the remainder, as dividing by zero is undefined; at 0 an
        // insertion still works, while replacing and erasing are skipped.
        const size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 3) {
          case 0:
            if (!text.empty()) text[at] = alphabet[rng() % alphabet.size()];
            break;
          case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          default:
            if (!text.empty()) text.erase(at, 1);
        }
      }
    }
    const Result<State> r = State::from_fen(text);
    if (!r) {
      ASSERT_NE(r.error, nullptr);
      continue;
    }
    ++accepted;
    State s = r.value;
    // Accepted input may be untidy, so the comparison is between the written form and its own
    // second reading, not with the original text.
    const Result<State> again = State::from_fen(s.to_fen());
    ASSERT_TRUE(again) << text;
    ASSERT_EQ(again.value.to_fen(), s.to_fen()) << text;
    ASSERT_EQ(again.value.key, s.key) << text;
    auto [early, late] = s.legal_moves();
    // 218 is the well-known greatest number of legal moves in a reachable chess position; the two
    // lists are counted together.
    ASSERT_LE(early.size() + late.size(), 218u) << text;
    // The counters are shared by the whole program, so they are cleared before each walk.
    for (uint64_t& c : perft::PERFT_NODES) c = 0;
    perft::perft(s, 1, 0);
    // The reread copy was not walked, so a one-ply walk that left s changed would show here.
    ASSERT_EQ(s.to_fen(), again.value.to_fen());
  }
  // Keeps the test from passing emptily: more than 1 percent of the 200000 texts must get as far
  // as the checks on accepted positions.
  EXPECT_GT(accepted, 2000u);
}

}  // namespace
}  // namespace corvane
