#pragma once
// Small helpers shared by the board tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace corvane::testing_board {

inline unsigned sq(std::string_view name) { return unsigned((name[1] - '1') * 8 + (name[0] - 'a')); }

inline std::string square_name(int s) { return {char('a' + s % 8), char('1' + s / 8)}; }

// "e2e4", "e7e8q": enough to name a move in a test.
inline std::string name(const Move& m) {
  std::string out = square_name(m.src) + square_name(m.dst);
  if (m.is_promotion()) out += piece::KIND_LOWER[piece::kind(m.promotion)];
  return out;
}

inline State fen(const char* text) {
  Result<State> r = State::from_fen(text);
  EXPECT_TRUE(r) << text << ": " << (r.error ? r.error : "");
  return std::move(r.value);
}

inline std::vector<Move> all_moves(const State& s) {
  auto [early, late] = s.legal_moves();
  std::vector<Move> out(early.begin(), early.end());
  out.insert(out.end(), late.begin(), late.end());
  return out;
}

// The legal move with this name; fails the test when there is none.
inline Move find_move(const State& s, std::string_view text) {
  for (const Move& m : all_moves(s))
    if (name(m) == text) return m;
  ADD_FAILURE() << "no legal move " << text << " in " << s.to_fen();
  return Move::null();
}

inline std::vector<std::string> names(const MoveList& list) {
  std::vector<std::string> out;
  for (const Move& m : list) out.push_back(name(m));
  return out;
}

// Field-by-field equality of two records, accumulator stacks included.
inline bool same_record(const State& a, const State& b) {
  return std::memcmp(a.sides, b.sides, sizeof a.sides) == 0 &&
         std::memcmp(a.boards, b.boards, sizeof a.boards) == 0 &&
         std::memcmp(a.squares, b.squares, sizeof a.squares) == 0 && a.rights == b.rights &&
         a.enpass == b.enpass && a.incheck == b.incheck && a.turn == b.turn && a.dfz == b.dfz &&
         a.ply == b.ply && a.key == b.key && a.s1.size() == b.s1.size() &&
         (a.s1.empty() || std::memcmp(a.s1.data(), b.s1.data(), a.s1.size() * sizeof(Accumulator)) == 0);
}

}  // namespace corvane::testing_board
