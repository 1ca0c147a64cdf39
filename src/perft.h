#pragma once
#include <cstddef>
#include <cstdint>

#include "state.h"

namespace corvane::perft {

// A suite position and its move-tree sizes by height: counts[0] is 1 (the
// root), counts[h] the number of positions h plies deep, 0 past the deepest
// tested height.
struct PerftTest {
  const char* fen;
  uint64_t counts[12];
};

inline constexpr size_t PERFT_TEST_COUNT = 58;
extern const PerftTest PERFT_TESTS[PERFT_TEST_COUNT];

// Positions visited by perft, by height (0 = the root).
extern uint64_t PERFT_NODES[16];

// Number of tested heights of an entry, the root included.
size_t tested_heights(const PerftTest& test);

// Counts the root at `height` and, unless depth is negative, every legal
// move's subtree one ply deeper; every leaf is made and unmade. The heights
// reached must stay below 16.
void perft(State& state, int8_t depth, uint8_t height);

// Runs the whole suite and reports on standard error.
void run_perft();

}  // namespace corvane::perft
