/*
 * Exercises how a State is built from an arrangement number, saved and restored, copied with or
 * without its accumulator stack, and hashed. The cases set fields directly and then compare whole
 * records with same_record, or compare the stored key with zobrist(), which computes the hash
 * afresh from the fields. Because key is stored separately, a test can put the two out of step on
 * purpose.
 */
#include <gtest/gtest.h>

#include <set>

#include "basis.h"
#include "test_board_helpers.h"

namespace corvane {
namespace {

using testing_board::same_record;

// Rank counts from 0, so 0 is White's back rank and 7 is Black's; the letters run from the a-file
// to the h-file, upper case for White.
std::string back_rank(const State& s, unsigned rank) {
  std::string out;
  for (unsigned f = 0; f < 8; ++f) out += piece::abbrev(s.squares[rank * 8 + f]);
  return out;
}

TEST(State, StartPosition) {
  const State s = State::startpos();
  EXPECT_TRUE(same_record(s, State::new324(247)));
  EXPECT_EQ(s.key, 0xbcb6d09a5a6f5d34ULL);
  EXPECT_EQ(s.zobrist(), s.key);
  EXPECT_EQ(s.to_fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_TRUE(s.s1.empty());
}

TEST(State, New324Arrangements) {
  struct Case {
    unsigned x;
    const char* white;
    const char* black;
  };
  // The number splits as 18 * white + black, each part choosing one of 18 back ranks. So 17 gives
  // White 0 and Black 17, 18 gives White 1 and Black 0, and 247 = 13 * 18 + 13 gives both sides
  // the usual setup.
  const Case cases[] = {
      {0, "RBBQKNNR", "rbbqknnr"},   {17, "RBBQKNNR", "rnnqkbbr"}, {323, "RNNQKBBR", "rnnqkbbr"},
      {247, "RNBQKBNR", "rnbqkbnr"}, {18, "RBBNKQNR", "rbbqknnr"},
  };
  for (const Case& c : cases) {
    const State s = State::new324(c.x);
    EXPECT_EQ(back_rank(s, 0), c.white) << c.x;
    EXPECT_EQ(back_rank(s, 7), c.black) << c.x;
  }
}

// Every arrangement: bishops on opposite colours, pawns in place, the start
// fields, a consistent key; the 324 placements are all different.
TEST(State, New324EveryNumber) {
  std::set<uint64_t> keys;
  for (unsigned x = 0; x < 324; ++x) {
    const State s = State::new324(x);
    for (Color c : {White, Black}) {
      const uint64_t b = s.boards[c + Bishop];
      ASSERT_EQ(std::popcount(b), 2);
      // With exactly two bits set, the lowest and the highest are the two bishops; the ASSERT
      // above keeps this true.
      const unsigned b1 = unsigned(std::countr_zero(b)), b2 = 63 - unsigned(std::countl_zero(b));
      // Index plus rank has the parity of file plus rank, which is the square's colour: c1 (2 + 0)
      // is even, f1 (5 + 0) is odd.
      EXPECT_NE((b1 + b1 / 8) % 2, (b2 + b2 / 8) % 2) << x;
      EXPECT_EQ(s.king_square(c), c == White ? 4u : 60u);
      EXPECT_EQ(s.boards[c + Rook], c == White ? 0x81ULL : 0x81ULL << 56);
    }
    EXPECT_EQ(s.boards[WhitePawn], 0xff00ULL);
    EXPECT_EQ(s.boards[BlackPawn], 0xffULL << 48);
    EXPECT_EQ(s.rights, 15);
    EXPECT_EQ(s.enpass, -1);
    EXPECT_EQ(s.ply, 0);
    EXPECT_EQ(s.key, s.zobrist());
    keys.insert(s.key);
  }
  EXPECT_EQ(keys.size(), 324u);
}

TEST(State, SaveAndRestoreCopyTheSixFields) {
  State s = testing_board::fen("r3k2r/8/8/3pP3/8/8/8/R3K2R w KQkq d6 7 30");
  const State before = s;
  const SavedMetadata saved = s.save();
  // Overwrites what save() captured; any field that restore() left alone would then fail the
  // comparison with the earlier copy.
  s.sides[0] = s.sides[1] = 0;
  s.rights = 0;
  s.enpass = -1;
  s.incheck = true;
  s.dfz = 99;
  s.key = 1;
  s.restore(saved);
  EXPECT_TRUE(same_record(s, before));
}

Accumulator filled(int16_t v) {
  Accumulator a;
  for (auto& half : a.v)
    for (auto& x : half) x = v;
  return a;
}

TEST(State, CopiesAndTruncation) {
  State s = State::startpos();
  // Each accumulator holds its own push number throughout, so reading 5 from any entry later
  // proves that the last one pushed was kept.
  for (int16_t i = 1; i <= 5; ++i) s.s1.push_back(filled(i));
  EXPECT_EQ(s.clone_empty().s1.size(), 0u);
  const State t = s.clone_truncated();
  ASSERT_EQ(t.s1.size(), 1u);
  EXPECT_EQ(t.s1[0].v[1][255], 5);
  EXPECT_EQ(State(s).s1.size(), 5u);
  EXPECT_TRUE(same_record(s.clone_empty(), State::startpos()));

  s.truncate();
  ASSERT_EQ(s.s1.size(), 1u);
  EXPECT_EQ(s.s1[0].v[0][0], 5);
  // Truncating a stack of one must change nothing, and below, an empty stack must stay empty.
  s.truncate();
  EXPECT_EQ(s.s1.size(), 1u);
  EXPECT_EQ(s.s1[0].v[0][0], 5);

  State e = State::startpos();
  e.truncate();
  EXPECT_TRUE(e.s1.empty());
  EXPECT_TRUE(e.clone_truncated().s1.empty());
}

TEST(State, VerifyZobristReportsDesynchronisation) {
  State s = State::startpos();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(s.verify_zobrist());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  s.key = 0x1234;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.verify_zobrist());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: key desynchronization\n"
            "  self.key       = 0000000000001234\n"
            "  self.zobrist() = bcb6d09a5a6f5d34\n");
}

TEST(State, ZobristCountsEveryField) {
  const State base = testing_board::fen("4k3/8/8/3pP3/8/8/8/4K2R w K d6 0 1");
  const uint64_t k = base.zobrist();
  State s = base;
  s.turn = Black;
  // The hash is an XOR of terms, so XORing two hashes that differ in one field leaves just that
  // field's term. For en passant on d6 it is the d-file's, index 3.
  EXPECT_EQ(s.zobrist() ^ k, basis::TURN_BASIS);
  s = base;
  s.rights = 0;
  EXPECT_EQ(s.zobrist() ^ k, basis::CASTLE_BASIS[0]);
  s = base;
  s.enpass = -1;
  EXPECT_EQ(s.zobrist() ^ k, basis::ENPASS_BASIS[3]);
}

}  // namespace
}  // namespace corvane
