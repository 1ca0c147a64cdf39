#pragma once
// Helpers every test area uses: positions from FEN, their records, and moves
// named in long algebraic form, written here so that the tests read the move
// record itself.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state.h"

namespace corvane::test {

// The position of a FEN; fails the test when the text is refused.
inline State fen(std::string_view text) {
  Result<State> r = State::from_fen(text);
  EXPECT_TRUE(r) << text << ": " << (r.error ? r.error : "");
  return std::move(r.value);
}

// A position ready for the network, as the front end hands one to a search.
inline State position(std::string_view text) {
  State s = fen(text);
  s.initialize_nnue();
  return s;
}

inline std::string square_name(unsigned sq) { return {char('a' + sq % 8), char('1' + sq / 8)}; }

// "e2e4", "e7e8q".
inline std::string move_name(const Move& m) {
  std::string out = square_name(unsigned(m.src)) + square_name(unsigned(m.dst));
  if (m.is_promotion()) out += piece::KIND_LOWER[piece::kind(m.promotion)];
  return out;
}

inline std::vector<Move> all_moves(const State& s) {
  auto [early, late] = s.legal_moves();
  std::vector<Move> out(early.begin(), early.end());
  out.insert(out.end(), late.begin(), late.end());
  return out;
}

// The record of a position, with this score and outcome.
inline MiniState record_of(const State& s, int16_t score, score::Outcome outcome = score::Outcome::Unknown) {
  Result<MiniState> m = MiniState::from(s);
  EXPECT_TRUE(m) << s.to_fen();
  m.value.score = score;
  m.value.set_outcome(outcome);
  return m.value;
}

// The legal move with this name; fails the test when there is none.
inline Move find_move(const State& s, std::string_view text) {
  for (const Move& m : all_moves(s))
    if (move_name(m) == text) return m;
  ADD_FAILURE() << "no legal move " << text << " in " << s.to_fen();
  return Move::null();
}

}  // namespace corvane::test
