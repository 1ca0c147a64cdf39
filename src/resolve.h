#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "state.h"

namespace corvane::context {
struct Context;
}

namespace corvane::resolve {

// Iteration steps that a halt never abandons, so that a search always
// answers with a move it searched and reported.
inline constexpr unsigned KEPT_STEPS = 1;

// Quiescence search of `state` (restored on return): stand pat on the static
// value or try captures, promotions and, near the horizon, checks. `length`
// is the distance from the main-search leaf where it began, `height` the
// distance from the root. Fail-soft; height - score::MATE when mated here.
// The search stops generating moves at height 255 and answers with the
// static value there, so the per-height arrays are never overrun. A line
// searches at most three promotions besides check evasions. When the search
// is halted (global::halt) it returns score::NO_SCORE at once, except in the
// kept steps (Context::nominal up to KEPT_STEPS): there every node that does
// not stand pat settles without searching moves (its static value; in check
// mate or the evaluation), so that the step still completes at once.
int16_t resolving_search(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                         context::Context& ctx);

// The same search without the halt, for a caller that is no search thread
// (the one-ply chooser): a halt that another search left set must not cut
// it short. Never returns score::NO_SCORE.
int16_t resolving_search_unhalted(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                                  context::Context& ctx);

// The same search printing its tree on standard error, scored by the bare
// network (no endgame rules, no fifty-move rule) and counting nothing.
int16_t debug_resolving_search(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                               context::Context& ctx);

// A quiet position and its score, as collected for training.
using Leaf = std::pair<State, int16_t>;

// The debug form's search without output, appending the positions it stands
// pat in (not in check, inside the window, not improved by any move) with
// their scores to `leaves`.
int16_t resolving_search_leaves(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                                context::Context& ctx, std::vector<Leaf>& leaves);

// Writes the tree's indent piece `count` times on standard error.
void indent(unsigned count);

}  // namespace corvane::resolve
