/*
 * Converts square names to indices and move lists to strings, and compares whole State records, so
 * board tests can write their expectations as short text.
 */
#pragma once
// Small helpers shared by the board tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"
#include "test_support.h"

namespace corvane::testing_board {

// Rank times eight plus file: a1 is 0 and e4 is 3 * 8 + 4 = 28. The name must be a letter a-h
// followed by a digit 1-8.
inline unsigned sq(std::string_view name) { return unsigned((name[1] - '1') * 8 + (name[0] - 'a')); }

using test::all_moves;
using test::fen;
using test::find_move;
using test::move_name;
using test::square_name;

inline std::vector<std::string> names(const MoveList& list) {
  std::vector<std::string> out;
  for (const Move& m : list) out.push_back(move_name(m));
  return out;
}

// Field-by-field equality of two records, accumulator stacks included.
inline bool same_record(const State& a, const State& b) {
  // Stack sizes are compared before stack bytes, so the last memcmp cannot run past the shorter
  // stack.
  return std::memcmp(a.sides, b.sides, sizeof a.sides) == 0 &&
         std::memcmp(a.boards, b.boards, sizeof a.boards) == 0 &&
         std::memcmp(a.squares, b.squares, sizeof a.squares) == 0 && a.rights == b.rights &&
         a.enpass == b.enpass && a.incheck == b.incheck && a.turn == b.turn && a.dfz == b.dfz &&
         a.ply == b.ply && a.key == b.key && a.s1.size() == b.s1.size() &&
         (a.s1.empty() || std::memcmp(a.s1.data(), b.s1.data(), a.s1.size() * sizeof(Accumulator)) == 0);
}

}  // namespace corvane::testing_board
