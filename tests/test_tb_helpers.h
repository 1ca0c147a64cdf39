#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "state.h"
#include "test_files.h"
#include "test_support.h"

namespace corvane::tbtest {

// The 3- and 4-man Syzygy tables: $CORVANE_SYZYGY_DIR when set, else the
// shared tables beside the checkout.
inline std::string syzygy_dir() {
  if (const char* dir = std::getenv("CORVANE_SYZYGY_DIR"); dir && *dir) return dir;
  return std::string(CORVANE_SOURCE_DIR) + "/../shared/syzygy";
}
inline const std::string SYZYGY_DIR = syzygy_dir();

using test::TempDir;

inline bool have_tables() { return std::filesystem::exists(SYZYGY_DIR + "/KQvK.rtbw"); }

// Why a test that needs the tables was skipped.
inline std::string no_tables() {
  return "no Syzygy tables in " + SYZYGY_DIR + " (set CORVANE_SYZYGY_DIR to their directory)";
}

// A position of the given men, clocks 0, no rights and no en passant square;
// it may break the rules (the caller decides), but its check flag and key
// are those of its placement.
inline State place(const std::vector<std::pair<Piece, unsigned>>& men, Color turn) {
  State s = State::empty();
  for (auto [p, sq] : men) {
    s.boards[p] |= uint64_t(1) << sq;
    s.sides[piece::color(p)] |= uint64_t(1) << sq;
    s.squares[sq] = p;
  }
  s.turn = turn;
  if (s.boards[WhiteKing] && s.boards[BlackKing]) s.incheck = s.in_check(turn);
  s.key = s.zobrist();
  return s;
}

using test::move_name;

inline bool checkmated(const State& s) {
  auto [early, late] = s.legal_moves();
  return early.empty() && late.empty() && s.incheck;
}

}  // namespace corvane::tbtest
