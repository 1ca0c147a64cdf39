#pragma once
#include <cstdint>

#include "movetype.h"
#include "state.h"
#include "timelimits.h"

namespace corvane::policy {
struct PolicyNetwork;
}

namespace corvane::simplex {

// How the one-ply chooser picks its move. The reported score is always the
// value result; Hybrid plays the value choice only when it is a capture or a
// promotion and the policy's best quiet move otherwise.
enum class SimplexConfig : uint8_t { ValueOnly = 0, Hybrid = 1, PolicyOnly = 2 };

// What the chooser found, before it writes or waits.
// - best_move: never the null move while the position has a legal move.
// - best_score: side to move's view; 0 for a draw by rule at the root, the
//   mate score -score::MATE when checkmated there.
// - seldepth, nodes: as the "info" line reports them.
struct Choice {
  Move best_move = Move::null();
  int16_t best_score = 0;
  unsigned seldepth = 1;
  uint64_t nodes = 0;
};

// Scores every legal move of `state` one ply deep (a quiescence search of
// the position after it, the policy network's predicted loss, or both) and
// chooses one. `history` ends with the key of `state` when a move led there.
Choice choose(const State& state, const History& history, SimplexConfig config,
              const policy::PolicyNetwork& network);

// Answers "go" on the calling thread: chooses, writes the "info" line, waits
// until the limits' target (else cutoff) has passed since the call, then
// writes "bestmove". A person at a terminal gets the same facts on standard
// error instead.
void simplexitor(const State& state, const History& history, const limits::Limits& limits,
                 SimplexConfig config, const policy::PolicyNetwork& network);

}  // namespace corvane::simplex
