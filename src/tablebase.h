#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "movetype.h"

namespace corvane {
struct State;
}

namespace corvane::tablebase {

void build_3man();
void build_3man_subtable(size_t x);
// Score of a position with exactly three men, side to move's view.
int16_t probe_3man(const State& state, int16_t height);
// Score at the root and a best line (three men only).
std::pair<int16_t, std::vector<Move>> probe_tb_line(State& state);

}  // namespace corvane::tablebase
