#pragma once
#include <cstdint>
#include <optional>

#include "movegen.h"
#include "movetype.h"

namespace corvane {
struct State;
}
namespace corvane::context {
struct Context;
}

namespace corvane::movesel {

// Stages only advance.
enum class Stage : uint8_t {
  GenerateMoves = 0,
  ScoreCaptures = 1,
  EmitWinningNeutralCaptures = 2,
  ScoreQuietMoves = 3,
  EmitQuietMoves = 4,
  EmitLosingCaptures = 5,
  Done = 6,
};

// Staged picker over one node's legal moves: captures of non-negative
// exchange value best first, then quiet moves by killers and history, then
// the losing captures. The hint move is never emitted.
// early_moves (captures and promotions) and late_moves (quiet moves) each
// start with a placeholder; emitted moves stand at 0..next-2 in emission
// order, the rest at next..len-1. Each move's ordering score is its `score`.
struct MoveSelector {
  Stage stage;
  movegen::Selectivity selectivity;
  uint8_t height;
  Move hint_move;
  MoveList early_moves;
  MoveList late_moves;
  uint32_t next_capture;
  uint32_t next_quiet;

  MoveSelector(movegen::Selectivity selectivity, uint8_t height, Move hint_move)
      : stage(Stage::GenerateMoves),
        selectivity(selectivity),
        height(height),
        hint_move(hint_move),
        next_capture(0),
        next_quiet(0) {}

  // The next move, or nothing when every move has been emitted.
  std::optional<Move> next(State& state, const context::Context& ctx);

  // After a quiet cut-off: rewards the last quiet move emitted and penalises
  // the quiet moves emitted before it; `height` is the weight (the caller's
  // remaining depth). Nothing happens before the quiet moves are reached.
  void update_history_scores(context::Context& ctx, uint8_t height) const;
};

}  // namespace corvane::movesel
