#pragma once
// Synthetic training files for the trainer's tests.
#include <bit>
#include <fstream>
#include <string>
#include <vector>

#include "test_eval_support.h"

namespace corvane::traintest {

// White's material minus Black's in centipawns.
inline int16_t material(const State& s) {
  static const int VALUE[6] = {0, 900, 500, 300, 300, 100};
  int v = 0;
  for (unsigned k = Queen; k <= Pawn; k++)
    v += VALUE[k] * (std::popcount(s.boards[White + Kind(k)]) - std::popcount(s.boards[Black + Kind(k)]));
  return int16_t(v);
}

// `count` record lines from random games, scored by material; every
// `missing_every`-th line (0: none) carries the missing-score marker instead.
inline std::vector<std::string> material_lines(size_t count, uint64_t seed, size_t missing_every = 0) {
  std::vector<std::string> out;
  evaltest::Lcg g(seed);
  while (out.size() < count) {
    State s = State::startpos();
    for (int ply = 0; ply < 120 && out.size() < count; ply++) {
      auto [early, late] = s.legal_moves();
      const size_t n = early.size() + late.size();
      if (n == 0) break;
      const size_t i = g.below(n);
      s.apply(i < early.size() ? early[uint32_t(i)] : late[uint32_t(i - early.size())]);
      if (ply < 6) continue;
      Result<MiniState> m = MiniState::from(s);
      if (!m) continue;
      m.value.score = missing_every && out.size() % missing_every == 0 ? int16_t(-32768) : material(s);
      out.push_back(m.value.to_quick());
    }
  }
  return out;
}

inline std::string write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream f(path);
  for (const std::string& l : lines) f << l << "\n";
  return path;
}

}  // namespace corvane::traintest
