/*
 * Checks the 40-byte position record and its 40-character text, along the path from State to
 * MiniState to text and back. Reading has two gates: from_quick refuses a bad length or
 * extra-piece code, and State::from refuses a placement that could not be played on. The record
 * keeps neither the en-passant square nor the move counters, so round trips through it compare the
 * remaining fields. The last test sends random and damaged texts down the whole path and plays
 * every move of the positions that survive.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "quick.h"
#include "state.h"
#include "test_notation_positions.h"

namespace corvane {
namespace {

using testing_notation::fen;

// 32 bytes of squares, two extra entries of 2 bytes, rights, packed and a 2-byte score fill the 40
// bytes without padding, which the byte comparison in same_record relies on.
static_assert(sizeof(MiniState) == 40);

bool same_record(const MiniState& a, const MiniState& b) {
  return std::memcmp(&a, &b, sizeof(MiniState)) == 0;
}

// ASSERT macros work only in functions returning void, so a failed conversion is recorded with
// EXPECT and the value is returned regardless.
MiniState record_of(const char* text) {
  Result<MiniState> r = MiniState::from(fen(text));
  EXPECT_TRUE(r.is_ok()) << text;
  return r.value;
}

// The three placement views agree, each side has one king, and the key is
// the one computed from scratch.
void expect_consistent(const State& s) {
  uint64_t sides[2] = {0, 0};
  // The low three bits of a piece code are the kind and bit 3 is the side. Kinds 6 and 7 do not
  // exist, so their boards must stay empty.
  for (int p = 0; p < 16; ++p) {
    if ((p & 7) > 5) {
      EXPECT_EQ(s.boards[p], 0u);
      continue;
    }
    // Clearing the lowest set bit each time visits every piece of this board once and rebuilds the
    // side masks independently of s.sides.
    for (uint64_t b = s.boards[p]; b; b &= b - 1) {
      int sq = std::countr_zero(b);
      EXPECT_EQ(s.squares[sq], Piece(p));
      sides[p >> 3] |= uint64_t(1) << sq;
    }
  }
  EXPECT_EQ(s.sides[0], sides[0]);
  EXPECT_EQ(s.sides[1], sides[1]);
  EXPECT_EQ(sides[0] & sides[1], 0u);
  for (int sq = 0; sq < 64; ++sq) {
    if (piece::is_null(s.squares[sq])) {
      EXPECT_EQ((s.occupancy() >> sq) & 1, 0u);
    }
  }
  EXPECT_EQ(std::popcount(s.boards[WhiteKing]), 1);
  EXPECT_EQ(std::popcount(s.boards[BlackKing]), 1);
  // The stored key is compared with a full recomputation, which exposes an update missed while a
  // position is built or a move is undone.
  EXPECT_EQ(s.key, s.zobrist());
}

TEST(Quick, Alphabet) {
  const std::pair<char, uint8_t> samples[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'Z', 35},
                                              {'a', 36}, {'z', 61}, {'&', 62}, {'$', 63}};
  for (auto [c, v] : samples) {
    EXPECT_EQ(quick::enc(v), c);
    EXPECT_EQ(quick::dec(c), v);
  }
  // All 64 values must survive the round trip, and any larger byte is written as ':'. An empty
  // square, -1, is 255 as a byte and so takes that path.
  for (int v = 0; v < 64; ++v) EXPECT_EQ(quick::dec(quick::enc(uint8_t(v))), v);
  for (int v = 64; v < 256; ++v) EXPECT_EQ(quick::enc(uint8_t(v)), ':');
  int known = 0;
  // Counting over all 256 characters shows that nothing outside the alphabet decodes to a value;
  // the rest, ':' included, give 255.
  for (int c = 0; c < 256; ++c) known += quick::dec(char(c)) != 255;
  EXPECT_EQ(known, 64);
  EXPECT_EQ(quick::dec(':'), 255);
}

TEST(Quick, StartPositionRecord) {
  MiniState r = record_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  // The slots run king, queen, rooks, bishops, knights, then pawns. XOR with 56 flips the rank, so
  // the king's 4 (e1) becomes 60 (e8) for Black.
  const int8_t white[16] = {4, 3, 0, 7, 2, 5, 1, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r.positions[0][i], white[i]) << i;
    EXPECT_EQ(r.positions[1][i], white[i] ^ 56) << i;
  }
  EXPECT_EQ(r.variable[0].piece, Null);
  EXPECT_EQ(r.variable[1].square, -1);
  EXPECT_EQ(r.rights, 15);
  // The outcome code sits above bit 0 of packed: unknown is 5, and 5 << 1 is 0x0A, with bit 0
  // clear for White to move.
  EXPECT_EQ(r.packed, 0x0A);
  EXPECT_EQ(r.score, -32768);
  // After four leading characters come White's 16 slots, Black's 16 and the two extra entries.
  // White's king on 4 is '4', Black's on 60 is 'y', and the unused extras are colons.
  EXPECT_EQ(r.to_quick(), "008F4307251689ABCDEFyxu$wzv&mnopqrst::::");
}

TEST(Quick, ExtraPiecesUseTheVariableEntries) {
  // A second White queen on b1 and a third Black knight on h5.
  MiniState r = record_of("4k3/8/8/7n/8/2n5/8/QQn1K3 b - - 0 1");
  // The lower square takes the regular slot: the queen on a1 goes there and the one on b1 becomes
  // an extra. In the same way the knights on c1 and c3 leave the one on h5 over.
  EXPECT_EQ(r.positions[0][1], 0);
  EXPECT_EQ(r.variable[0].piece, WhiteQueen);
  EXPECT_EQ(r.variable[0].square, 1);
  EXPECT_EQ(r.variable[1].piece, BlackKnight);
  EXPECT_EQ(r.variable[1].square, 39);
  Result<State> back = State::from(r);
  ASSERT_TRUE(back.is_ok()) << back.error;
  EXPECT_EQ(back.value.to_fen(), "4k3/8/8/7n/8/2n5/8/QQn1K3 b - - 0 1");
  expect_consistent(back.value);

  // Four queens need one slot and three extras, but a record has only two extra entries, so the
  // conversion must fail.
  Result<MiniState> three = MiniState::from(fen("4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1"));
  EXPECT_FALSE(three.is_ok());
}

TEST(Quick, RecordsSurviveTheirText) {
  std::vector<MiniState> records;
  for (const State& s : testing_notation::sample_positions()) {
    Result<MiniState> r = MiniState::from(s);
    ASSERT_TRUE(r.is_ok());
    records.push_back(r.value);
  }
  // Every outcome and some scores, including the extremes.
  const score::Outcome outcomes[] = {score::Outcome::Unknown, score::Outcome::Black, score::Outcome::Draw,
                                     score::Outcome::White};
  const int16_t scores[] = {-32768, -32767, -1, 0, 1, 4095, 4096, 25000, 32767};
  // The list lengths 4 and 9 share no factor, so any 36 consecutive records cover every pairing of
  // outcome and score.
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].set_outcome(outcomes[i % 4]);
    records[i].score = scores[i % 9];
  }
  records.push_back(record_of("4k3/8/8/7n/8/2n5/8/QQn1K3 b - - 0 1"));
  for (const MiniState& r : records) {
    std::string text = r.to_quick();
    ASSERT_EQ(text.size(), 40u);
    Result<MiniState> back = MiniState::from_quick(text);
    ASSERT_TRUE(back.is_ok()) << text;
    EXPECT_TRUE(same_record(back.value, r)) << text;
  }
}

TEST(Quick, PositionsSurviveTheirRecord) {
  for (const State& s : testing_notation::sample_positions()) {
    Result<MiniState> r = MiniState::from(s);
    ASSERT_TRUE(r.is_ok());
    Result<State> back = State::from(r.value);
    ASSERT_TRUE(back.is_ok()) << s.to_fen() << ": " << back.error;
    const State& b = back.value;
    EXPECT_EQ(std::memcmp(b.squares, s.squares, 64), 0) << s.to_fen();
    EXPECT_EQ(b.turn, s.turn);
    EXPECT_EQ(b.incheck, s.incheck);
    EXPECT_EQ(b.rights, s.rights);
    // En-passant square and counters come back at their empty values whatever the source position
    // had, which is why this test does not compare FENs.
    EXPECT_EQ(b.enpass, -1);
    EXPECT_EQ(b.dfz, 0);
    EXPECT_EQ(b.ply, 0);
    expect_consistent(b);
  }
}

TEST(Quick, Outcome) {
  MiniState r = record_of("4k3/8/8/8/8/8/8/4K3 b - - 0 1");
  EXPECT_EQ(r.outcome(), score::Outcome::Unknown);
  r.packed = 0x0A;
  EXPECT_EQ(r.outcome(), score::Outcome::Unknown);
  r.packed = 0x0B;
  EXPECT_EQ(r.outcome(), score::Outcome::Unknown);
  // Setting an outcome keeps bit 0: 0x0B becomes (2 << 1) | 1 = 5.
  r.set_outcome(score::Outcome::White);
  EXPECT_EQ(r.packed, 5);
  const std::pair<score::Outcome, uint8_t> codes[] = {{score::Outcome::Black, 0},
                                                      {score::Outcome::Draw, 1},
                                                      {score::Outcome::White, 2},
                                                      {score::Outcome::Unknown, 5}};
  for (auto [o, code] : codes) {
    r.set_outcome(o);
    EXPECT_EQ(r.packed, (code << 1) | 1);
    EXPECT_EQ(r.outcome(), o);
  }
}

TEST(QuickDeathTest, BrokenPackedByteEndsTheProgram) {
  MiniState r = record_of("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  // 6 holds outcome code 3, which is none of the codes 0, 1, 2 and 5 that stand for an outcome.
  r.packed = 6;
  EXPECT_DEATH(r.to_quick(), "internal error: entered unreachable code");
}

TEST(Quick, FromQuickRefusesMalformedTexts) {
  const std::string good = record_of("4k3/8/8/8/8/8/8/QQ2K3 w - - 0 1").to_quick();
  ASSERT_TRUE(MiniState::from_quick(good).is_ok());
  EXPECT_FALSE(MiniState::from_quick(good.substr(0, 39)).is_ok());
  EXPECT_FALSE(MiniState::from_quick(good + "0").is_ok());
  EXPECT_FALSE(MiniState::from_quick("").is_ok());
  // Extra-piece codes outside the piece table.
  for (char c : {'6', '7', 'E', 'F', 'G', 'z', '$'}) {
    // Index 36 is the piece of the first extra entry and 38 that of the second. '6', '7', 'E' and
    // 'F' are 6, 7, 14 and 15, the unused kinds of either side; 'G' is 16 and the others lie
    // further past the table.
    std::string bad = good;
    bad[36] = c;
    EXPECT_FALSE(MiniState::from_quick(bad).is_ok()) << c;
    bad = good;
    bad[38] = c;
    EXPECT_FALSE(MiniState::from_quick(bad).is_ok()) << c;
  }
  // Unknown characters read as empty squares.
  std::string unknown = good;
  // The queen slot is index 1 after the four leading characters. '!' decodes to 255, which is -1
  // as a signed byte, so the queen is simply absent.
  unknown[5] = '!';  // White's queen slot
  Result<MiniState> r = MiniState::from_quick(unknown);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value.positions[0][1], -1);
}

// Uses entry 1 because the base record already has its queen in entry 0.
void second_extra(MiniState& r, Piece p, int sq) { r.variable[1] = MiniState::Extra{p, int8_t(sq)}; }

TEST(Quick, StateFromRefusesBrokenRecords) {
  // White: king e1, pawn e2, queen on b1 as an extra piece; Black: king e8.
  const MiniState base = [] {
    MiniState r = record_of("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    r.variable[0] = {WhiteQueen, 1};
    return r;
  }();
  // The unedited record must be accepted, otherwise the refusals below could not be put down to
  // their edits.
  ASSERT_TRUE(State::from(base).is_ok());
  struct Case {
    const char* error;
    void (*edit)(MiniState&);
  };
  const char* const two_on_one = "record has two pieces on one square";
  const char* const half_empty = "record has an extra entry with only a piece or only a square";
  const char* const kings = "record has a side without exactly one king";
  const char* const pawn_rank = "record has a pawn on the first or last rank";
  const Case cases[] = {
      {two_on_one, [](MiniState& r) { r.positions[1][8] = 12; }},
      {two_on_one, [](MiniState& r) { second_extra(r, BlackRook, 4); }},
      {kings, [](MiniState& r) { r.positions[0][0] = -1; }},
      {kings, [](MiniState& r) { second_extra(r, BlackKing, 40); }},
      {pawn_rank, [](MiniState& r) { r.positions[0][8] = 62; }},
      {pawn_rank, [](MiniState& r) { r.positions[1][8] = 0; }},
      // Eight pawns and a second queen.
      {"record has more pieces than promotions allow",
       [](MiniState& r) {
         // All eight pawns still stand on a2 to h2 while the base queen and this one make two, and
         // the second could only have come from a promotion.
         for (int i = 8; i < 16; ++i) r.positions[0][i] = int8_t(i);
         second_extra(r, WhiteQueen, 20);
       }},
      {"record has the side not to move in check", [](MiniState& r) { r.positions[0][1] = 36; }},
      {half_empty, [](MiniState& r) { second_extra(r, Null, 20); }},
      {half_empty, [](MiniState& r) { second_extra(r, BlackRook, -1); }},
      {"record names an invalid piece code", [](MiniState& r) { second_extra(r, Piece(7), 20); }},
      {"record has a square off the board", [](MiniState& r) { r.positions[1][1] = 100; }},
  };
  for (const Case& c : cases) {
    // Each edit works on a fresh copy, so the cases do not add up.
    MiniState r = base;
    c.edit(r);
    Result<State> s = State::from(r);
    EXPECT_STREQ(s.error, c.error);
  }
}

TEST(Quick, StateFromKeepsOnlyRightsThePlacementAllows) {
  MiniState r = record_of("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  EXPECT_EQ(State::from(r).value.rights, 15);
  r.positions[0][3] = -1;  // no rook on h1
  r.positions[1][0] = 59;  // Black king on d8
  Result<State> s = State::from(r);
  ASSERT_TRUE(s.is_ok());
  // Impossible rights are dropped, not refused. Without the h1 rook White loses the king's side,
  // and the king on d8 costs Black both, so 15 shrinks to 2, White's queen side.
  EXPECT_EQ(s.value.rights, 2);
}

// Whatever 40 bytes arrive, reading them refuses or yields a sound position
// on which moves can be generated, made and unmade.
TEST(Quick, RandomTextsNeverBreakThePosition) {
  // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  std::vector<std::string> valid;
  for (const State& s : testing_notation::sample_positions())
    valid.push_back(MiniState::from(s).value.to_quick());
  // The added colons raise the share of empty slots; with fewer pieces, clashes between two on one
  // square are rarer.
  const std::string alphabet = std::string(quick::ALPHABET) + "::::::::::::";
  int built = 0;
#ifdef CORVANE_SHORT_TESTS
  const int rounds = 20000;
#else
  const int rounds = 200000;
#endif
  for (int round = 0; round < rounds; ++round) {
    std::string text(40, ' ');
    switch (round % 3) {
      case 0:  // any bytes
        for (char& c : text) c = char(rng());
        break;
      case 1:  // alphabet characters, many empty
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        break;
      default:  // a valid record with a few characters changed
        text = valid[rng() % valid.size()];
        // Overwrites one to three characters, so most of the record stays plausible and the later
        // checks in State::from are reached.
        for (int k = 1 + int(rng() % 3); k > 0; --k) text[rng() % 40] = char(rng());
    }
    Result<MiniState> r = MiniState::from_quick(text);
    if (!r.is_ok()) continue;
    Result<State> s = State::from(r.value);
    if (!s.is_ok()) continue;
    ++built;
    State& st = s.value;
    expect_consistent(st);
    // If the side that just moved were in check, its king could be captured by the next move.
    ASSERT_FALSE(st.in_check(!st.turn)) << text;
    for (const Move& m : testing_notation::all_moves(st)) {
      // The metadata is saved before the move and restored after the undo; the key check below
      // would notice if either step left something behind.
      SavedMetadata saved = st.save();
      st.apply(m);
      st.undo(m);
      st.restore(saved);
    }
    ASSERT_EQ(st.key, st.zobrist()) << text;
    Result<MiniState> again = MiniState::from(st);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(State::from(again.value).value.to_fen(), st.to_fen());
  }
  // Refused texts are skipped, so the test could pass without checking anything; more than a
  // twentieth of the rounds, 10000 of 200000, must yield a position.
  EXPECT_GT(built, rounds / 20);
}

}  // namespace
}  // namespace corvane
