#pragma once
// Synthetic training files for the trainer's tests and benchmark: positions
// of random games, scored by material. No test framework needed.

#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nnue.h"
#include "state.h"

namespace corvane::traintest {

// White's material minus Black's in centipawns.
inline int16_t material(const State& s) {
  static const int VALUE[6] = {0, 900, 500, 300, 300, 100};
  int v = 0;
  for (unsigned k = Queen; k <= Pawn; k++)
    v += VALUE[k] * (std::popcount(s.boards[White + Kind(k)]) - std::popcount(s.boards[Black + Kind(k)]));
  return int16_t(v);
}

// `count` records; every `missing_every`-th (0: none) carries the
// missing-score marker instead of its score.
inline std::vector<MiniState> material_records(size_t count, uint64_t seed, size_t missing_every = 0) {
  std::vector<MiniState> out;
  uint64_t g = seed * 0x9e3779b97f4a7c15ULL + 1;
  while (out.size() < count) {
    State s = State::startpos();
    for (int ply = 0; ply < 120 && out.size() < count; ply++) {
      auto [early, late] = s.legal_moves();
      const size_t n = early.size() + late.size();
      if (n == 0) break;
      g = g * 6364136223846793005ULL + 1442695040888963407ULL;
      const size_t i = size_t(g >> 33) % n;
      s.apply(i < early.size() ? early[uint32_t(i)] : late[uint32_t(i - early.size())]);
      if (ply < 6) continue;
      Result<MiniState> m = MiniState::from(s);
      if (!m) continue;
      m.value.score = missing_every && out.size() % missing_every == 0 ? int16_t(-32768) : material(s);
      out.push_back(m.value);
    }
  }
  return out;
}

inline std::vector<std::string> material_lines(size_t count, uint64_t seed, size_t missing_every = 0) {
  std::vector<std::string> out;
  for (const MiniState& m : material_records(count, seed, missing_every)) out.push_back(m.to_quick());
  return out;
}

inline std::string write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream f(path);
  for (const std::string& l : lines) f << l << "\n";
  return path;
}

// A network that predicts 0.5 pawns for every record whatever the slope:
// every first-layer sum is 0, so every activation is 0 and the output is b3.
// Its gradient is still known: with w2 = w3 = 1 every first-layer value of
// a record's rows (and every bias) gets 8 dE/ds3 from each perspective, the
// sign of prediction minus target.
inline std::unique_ptr<nnue::Network> constant_network() {
  auto net = std::make_unique<nnue::Network>();
  std::memset(static_cast<void*>(net.get()), 0, sizeof *net);
  for (nnue::NetworkHead& h : net->hd) {
    for (auto& out : h.w2)
      for (auto& half : out)
        for (float& w : half) w = 1.0f;
    for (float& w : h.w3) w = 1.0f;
    h.b3 = 0.5f;
  }
  return net;
}

}  // namespace corvane::traintest
