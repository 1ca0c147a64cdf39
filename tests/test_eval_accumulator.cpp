// Accumulator upkeep: incremental updates against the from-scratch build.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nnue.h"
#include "quant.h"
#include "test_eval_support.h"

namespace corvane {
namespace {

using evaltest::Lcg;

// Plays moves and checks after each one that the entry on top of the s1 stack equals, byte for
// byte, the one initialize_nnue builds from nothing for the same position. The fixture supplies
// random first-layer weights; the tests then go through random games with every move taken back,
// chosen king moves, null moves, and a state that holds no entries. Each move follows the same
// order: save, apply, and later undo followed by restore.
class EvalAccumulator : public evaltest::NetworkGuard {
 protected:
  // Full-range 16-bit weights: nearly every update wraps, so any missed,
  // doubled or misplaced row shows.
  void SetUp() override {
    NetworkGuard::SetUp();
    Lcg g(99);
    for (auto& b : quant::QUANTIZED.rn) {
      for (auto& side : b.w1)
        for (auto& row : side)
          for (int16_t& w : row) w = g.i16();
      for (int16_t& w : b.b1) w = g.i16();
    }
  }
};

// The clone carries the position but no entries, so the rebuilt one lands at index 0. s must hold
// at least one entry, because back() on an empty stack is undefined.
bool same_top(const State& s) {
  State fresh = s.clone_empty();
  fresh.initialize_nnue();
  return std::memcmp(&fresh.s1[0], &s.s1.back(), sizeof(Accumulator)) == 0;
}

// XOR with 56 flips the rank, so both sides' kings are looked up from their own side of the board:
// e8 is 60, and 60 ^ 56 = 4, which is e1.
size_t region(const State& s, Color c) { return nnue::king_region(s.king_square(c) ^ (c == White ? 0 : 56)); }

TEST_F(EvalAccumulator, RandomGamesKeepTheTopEntryExact) {
  const char* starts[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r3k2r/1P4P1/8/2pP4/8/8/1p4p1/R3K2R w KQkq c6 0 1",
  };
  int castles = 0, en_passant = 0, promotions = 0, region_changes = 0;
  Lcg g(5);
  for (const char* start : starts) {
    for (int game = 0; game < 40; game++) {
      State s = evaltest::position(start);
      // A copy, because it is compared after the whole game has been pushed and popped.
      const Accumulator first = s.s1[0];
      std::vector<std::pair<Move, SavedMetadata>> line;
      for (int ply = 0; ply < 200; ply++) {
        auto [early, late] = s.legal_moves();
        const size_t n = early.size() + late.size();
        if (n == 0) break;
        const size_t i = g.below(n);
        // One index runs over both lists: with 3 early moves, i = 4 picks late[1].
        const Move m = i < early.size() ? early[uint32_t(i)] : late[uint32_t(i - early.size())];
        // Read before apply, which passes the turn; the later comparison asks for the same side's
        // king through mover.
        const size_t before = region(s, s.turn);
        const Color mover = s.turn;
        line.push_back({m, s.save()});
        s.apply(m);
        // The starting entry plus one for each move played.
        ASSERT_EQ(s.s1.size(), line.size() + 1);
        ASSERT_TRUE(same_top(s)) << start << " game " << game << " ply " << ply << " " << s.to_fen();
        castles += m.movetype == Castle;
        en_passant += m.movetype == CaptureEnPassant;
        promotions += m.is_promotion();
        region_changes += region(s, mover) != before;
      }
      // Taking every move back returns to the first entry.
      for (size_t k = line.size(); k-- > 0;) {
        // Newest move first, since each undo expects the position its move led to.
        s.undo(line[k].first);
        s.restore(line[k].second);
        ASSERT_TRUE(same_top(s));
      }
      ASSERT_EQ(s.s1.size(), 1u);
      ASSERT_EQ(std::memcmp(&s.s1[0], &first, sizeof first), 0);
    }
  }
  // The games met every kind of update.
  EXPECT_GT(castles, 0);
  EXPECT_GT(en_passant, 0);
  EXPECT_GT(promotions, 0);
  EXPECT_GT(region_changes, 0);
}

TEST_F(EvalAccumulator, NamedKingMovesAndCastling) {
  // e1-f1 leaves region 0 for 3, b1-c2 stays in region 2, castling kingside
  // goes from 0 to 1 with the rook's two changes on Black's side too.
  const struct {
    const char* fen;
    int src, dst;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 4, 5},           // e1f1
      {"4k3/8/8/8/8/8/8/1K6 w - - 0 1", 1, 10},          // b1c2
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 4, 6},    // e1g1
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", 60, 58},  // e8c8
  };
  for (const auto& c : cases) {
    State s = evaltest::position(c.fen);
    auto [early, late] = s.legal_moves();
    bool found = false;
    for (const MoveList* list : {&early, &late})
      for (const Move& m : *list) {
        // Only promotions share both squares, and no case has one, so at most one move is applied.
        if (m.src != c.src || m.dst != c.dst) continue;
        s.apply(m);
        found = true;
      }
    ASSERT_TRUE(found) << c.fen;
    EXPECT_TRUE(same_top(s)) << c.fen;
  }
}

TEST_F(EvalAccumulator, NullMoveAndEmptyStackLeaveItAlone) {
  State s = evaltest::position("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  const Accumulator top = s.s1.back();
  SavedMetadata saved = s.save();
  // Entries are kept by colour and the turn picks the half at evaluation, so passing needs no new
  // entry.
  s.apply_null();
  EXPECT_EQ(s.s1.size(), 1u);
  EXPECT_EQ(std::memcmp(&s.s1.back(), &top, sizeof top), 0);
  s.undo_null();
  s.restore(saved);

  // Without a first entry there is nothing to update from, so apply and undo must leave the stack
  // empty.
  State off = s.clone_empty();
  auto [early, late] = off.legal_moves();
  const Move m = early.empty() ? late[0] : early[0];
  saved = off.save();
  off.apply(m);
  EXPECT_TRUE(off.s1.empty());
  off.undo(m);
  off.restore(saved);
  EXPECT_TRUE(off.s1.empty());
}

}  // namespace
}  // namespace corvane
