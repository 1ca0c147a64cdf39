#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "state.h"
#include "test_support.h"

namespace corvane::tbtest {

// The 3- and 4-man Syzygy tables of this machine.
inline const char* const SYZYGY_DIR = "/work/shared/syzygy";

// A fresh directory under the system's temporary directory, removed with
// its contents at the end of the scope; path is empty when none was made.
struct TempDir {
  std::string path;
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "corvane-tables-XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& file) const { return path + "/" + file; }
};

inline bool have_tables() { return std::filesystem::exists(std::string(SYZYGY_DIR) + "/KQvK.rtbw"); }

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
