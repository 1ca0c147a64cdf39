/*
 * Checks the precomputed move, line and hashing tables. The slider lookups and the between-squares
 * tables are compared with walk(), a slow step-by-step reference, over every relevant occupancy or
 * every pair of squares. Leaper moves, masks, multipliers and some hash numbers are compared with
 * fixed values or counts instead, which would catch a table that is consistent but different.
 */
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "basis.h"
#include "dest.h"
#include "misc.h"
#include "span.h"
#include "test_board_helpers.h"
#include "util.h"

namespace corvane {
namespace {

using testing_board::sq;

// Follows four (file, rank) steps from s to the board's edge. The first occupied square on a ray
// is included and ends it, whatever stands there; s itself is never in the result.
uint64_t walk(unsigned s, uint64_t occ, const int (*dirs)[2]) {
  uint64_t out = 0;
  for (int d = 0; d < 4; ++d) {
    for (int f = int(s % 8) + dirs[d][0], r = int(s / 8) + dirs[d][1]; f >= 0 && f < 8 && r >= 0 && r < 8;
         f += dirs[d][0], r += dirs[d][1]) {
      out |= uint64_t(1) << (r * 8 + f);
      if (occ >> (r * 8 + f) & 1) break;
    }
  }
  return out;
}
constexpr int ROOK[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int BISHOP[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

// For every square and every subset of its mask, the lookup equals the ray
// walk and the index stays inside the square's slots.
TEST(Tables, SlidersMatchRayWalkForEveryOccupancy) {
  for (unsigned s = 0; s < 64; ++s) {
    const uint64_t rm = dest::CRUX_MASK[s], bm = dest::SALT_MASK[s];
    // pdep spreads the bits of i over the mask's set bits, so counting i upward visits each subset
    // exactly once. The a1 rook mask has 12 bits, which gives 4096 occupancies.
    for (uint64_t i = 0; i < (uint64_t(1) << std::popcount(rm)); ++i) {
      const uint64_t occ = util::pdep(i, rm);
      ASSERT_LT((occ * dest::ROOK_CONST[s]) >> dest::ROOK_SHIFT[s], 4096u);
      ASSERT_EQ(dest::rook_destinations(occ, s), walk(s, occ, ROOK)) << s << " " << occ;
      // Squares outside the mask (edges, far side) do not change the answer.
      ASSERT_EQ(dest::rook_destinations(occ | ~rm, s), walk(s, occ | ~rm, ROOK)) << s;
    }
    for (uint64_t i = 0; i < (uint64_t(1) << std::popcount(bm)); ++i) {
      const uint64_t occ = util::pdep(i, bm);
      // A bishop's mask has at most 9 bits, in the centre, so 2^9 = 512 slots are enough for any
      // square.
      ASSERT_LT((occ * dest::BISHOP_CONST[s]) >> dest::BISHOP_SHIFT[s], 512u);
      ASSERT_EQ(dest::bishop_destinations(occ, s), walk(s, occ, BISHOP)) << s << " " << occ;
      ASSERT_EQ(dest::bishop_destinations(occ | ~bm, s), walk(s, occ | ~bm, BISHOP)) << s;
    }
  }
}

TEST(Tables, MasksAndA1Constants) {
  // The a1 rook mask holds b1-g1 and a2-a7. The end squares h1 and a8 are left out because a piece
  // there cannot shorten the ray.
  EXPECT_EQ(dest::CRUX_MASK[0], 0x000101010101017eULL);
  EXPECT_EQ(dest::SALT_MASK[0], 0x0040201008040200ULL);
  EXPECT_EQ(dest::ROOK_CONST[0], 0x1180002040008014ULL);
  EXPECT_EQ(dest::BISHOP_CONST[0], 0xfa44b1ddbddbffffULL);
}

TEST(Tables, LeapersAndSampleLookups) {
  auto set = [](std::initializer_list<const char*> names) {
    uint64_t b = 0;
    for (const char* n : names) b |= uint64_t(1) << sq(n);
    return b;
  };
  EXPECT_EQ(std::popcount(dest::rook_destinations(0, sq("a1"))), 14);
  EXPECT_EQ(std::popcount(dest::bishop_destinations(0, sq("d4"))), 13);
  EXPECT_EQ(std::popcount(dest::queen_destinations(0, sq("d4"))), 27);
  EXPECT_EQ(dest::knight_destinations(sq("a1")), set({"b3", "c2"}));
  EXPECT_EQ(dest::king_destinations(sq("h8")), set({"g8", "g7", "h7"}));
  EXPECT_EQ(std::popcount(dest::knight_destinations(sq("e4"))), 8);
  EXPECT_EQ(std::popcount(dest::king_destinations(sq("e4"))), 8);
  const uint64_t d1 = dest::rook_destinations(set({"d4"}), sq("d1"));
  // The mask drops the squares along the first rank. The blocker on d4 is reachable itself, but d5
  // behind it is not.
  EXPECT_EQ(d1 & set({"d2", "d3", "d4", "d5"}), set({"d2", "d3", "d4"}));
  EXPECT_EQ(misc::piece_destinations(Knight, sq("a1"), 0), set({"b3", "c2"}));
  // Pawns are not handled by this lookup; asking for one ends the process.
  EXPECT_DEATH(misc::piece_destinations(Pawn, 0, 0), "internal error: entered unreachable code");
}

TEST(Tables, Spans) {
  // LINE_THRU runs from edge to edge, so b2 and g7 give the whole a1-h8 diagonal. LINE_SPAN holds
  // only the squares strictly between; CRUX_SPAN is its rank and file part and SALT_SPAN its
  // diagonal part.
  EXPECT_EQ(span::LINE_THRU[sq("b2")][sq("g7")], 0x8040201008040201ULL);
  EXPECT_EQ(span::LINE_THRU[sq("a1")][sq("b3")], 0u);
  EXPECT_EQ(span::LINE_THRU[sq("e4")][sq("e4")], 0u);
  EXPECT_EQ(span::LINE_THRU[sq("a3")][sq("h3")], 0xffULL << 16);
  EXPECT_EQ(span::LINE_SPAN[sq("a1")][sq("h8")], 0x0040201008040200ULL);
  EXPECT_EQ(span::CRUX_SPAN[sq("a1")][sq("h8")], 0u);
  EXPECT_EQ(span::CRUX_SPAN[sq("a1")][sq("a8")], 0x0001010101010100ULL);
  EXPECT_EQ(span::LINE_SPAN[sq("e4")][sq("f5")], 0u);
  for (unsigned a = 0; a < 64; ++a) {
    for (unsigned b = 0; b < 64; ++b) {
      ASSERT_EQ(span::LINE_SPAN[a][b], span::CRUX_SPAN[a][b] | span::SALT_SPAN[a][b]);
      ASSERT_EQ(span::CRUX_SPAN[a][b] & span::SALT_SPAN[a][b], 0u);
      ASSERT_EQ(span::LINE_SPAN[a][b], span::LINE_SPAN[b][a]);
      ASSERT_EQ(span::LINE_THRU[a][b], span::LINE_THRU[b][a]);
      const uint64_t thru = span::LINE_THRU[a][b];
      if (thru) {
        ASSERT_TRUE(thru >> a & 1 && thru >> b & 1);
        ASSERT_EQ(span::LINE_SPAN[a][b] & ~thru, 0u);
      }
      // Strictly between: where the rays of the two squares, each blocked by
      // the other, meet.
      const uint64_t ab = uint64_t(1) << a, bb = uint64_t(1) << b;
      const bool rook_line = a != b && (a % 8 == b % 8 || a / 8 == b / 8);
      const bool bishop_line = a != b && !rook_line && (walk(a, 0, BISHOP) >> b & 1);
      // For a1 and a4, the ray from a1 stops on a4 and the ray from a4 stops on a1, so they share
      // a2 and a3. Pairs off a common line must be excluded first: rook rays from a1 and b3 also
      // cross, at a3 and b1, though nothing lies between them.
      ASSERT_EQ(span::CRUX_SPAN[a][b], rook_line ? walk(a, bb, ROOK) & walk(b, ab, ROOK) : 0)
          << a << " " << b;
      ASSERT_EQ(span::SALT_SPAN[a][b], bishop_line ? walk(a, bb, BISHOP) & walk(b, ab, BISHOP) : 0)
          << a << " " << b;
      ASSERT_EQ(thru != 0, rook_line || bishop_line);
    }
  }
}

TEST(Tables, ZobristNumbers) {
  EXPECT_EQ(basis::PIECE_BASIS[0], 0xf837409310a783b4ULL);
  EXPECT_EQ(basis::PIECE_BASIS[1], 0xed2fdc8a6aa8c898ULL);
  EXPECT_EQ(basis::PIECE_BASIS[2], 0xcce6e1541c7b7836ULL);
  EXPECT_EQ(basis::PIECE_BASIS[3], 0x16497c44fd650af3ULL);
  EXPECT_EQ(basis::PIECE_BASIS[64], 0xf56a95b4d1bcbd57ULL);
  EXPECT_EQ(basis::PIECE_BASIS[512], 0x05d5d79b935aa399ULL);
  std::set<uint64_t> seen;
  for (unsigned i = 0; i < 1024; ++i) {
    // The index is 64 * piece code + square. Codes whose low three bits are 6 or 7 name no piece,
    // so their entries, such as 384 to 447, stay zero.
    if ((i / 64 & 7) >= 6) {
      EXPECT_EQ(basis::PIECE_BASIS[i], 0u) << i;
    } else {
      EXPECT_NE(basis::PIECE_BASIS[i], 0u) << i;
      seen.insert(basis::PIECE_BASIS[i]);
    }
  }
  for (uint64_t x : basis::ENPASS_BASIS) seen.insert(x);
  for (uint64_t x : basis::CASTLE_BASIS) seen.insert(x);
  seen.insert(basis::TURN_BASIS);
  // The set drops duplicates, so this total is reached only if all numbers differ: 12 piece codes
  // times 64 squares, then files, castling rights and the turn.
  EXPECT_EQ(seen.size(), 768u + 8 + 4 + 1);
}

}  // namespace
}  // namespace corvane
