#pragma once
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algebraic.h"
#include "state.h"
#include "test_support.h"

namespace corvane::testing_notation {

// Positions rich in castling, en passant, promotions, pins and checks.
inline const char* const SEED_FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "4k3/1P6/8/8/8/8/6p1/4K2R b K - 0 1",
};

using test::all_moves;
using test::fen;

// The legal move named in long form; fails the test when there is none.
inline Move long_move(const State& s, const char* text) {
  Result<Move> r = algebraic::parse_long(s, text);
  EXPECT_TRUE(r.is_ok()) << text << ": " << (r.error ? r.error : "");
  return r.value;
}

// The seed positions and the positions of short random games from each.
inline std::vector<State> sample_positions() {
  std::vector<State> out;
  std::mt19937_64 rng(20240611);
  for (const char* f : SEED_FENS) {
    State s = fen(f);
    out.push_back(s.clone_empty());
    for (int ply = 0; ply < 40; ++ply) {
      std::vector<Move> moves = all_moves(s);
      if (moves.empty()) break;
      s.apply(moves[rng() % moves.size()]);
      out.push_back(s.clone_empty());
    }
  }
  return out;
}

}  // namespace corvane::testing_notation
