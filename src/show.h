#pragma once
#include "color.h"
#include "policy.h"
#include "state.h"

namespace corvane::show {

// The board on standard error, rank 8 at the top; a square whose bitboards
// and square table disagree shows " ? " on red. The perspective is accepted
// and has no effect.
void show(const State& state, Color perspective);

// The board with, on every piece but the kings, what the floating-point
// network credits it (White's view, in pawns), then the network's value
// under each of its four heads; on standard error.
void derived(const State& state);

// What the policy network makes of the position, on standard error whatever
// the terminal flags: per moving kind a board with every destination
// coloured by its least predicted loss, then the twenty best moves.
void showpolicy(const State& state, const policy::PolicyNetwork& network);

}  // namespace corvane::show
