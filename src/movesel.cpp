/*
 * Hands out a node's moves one at a time through a state machine. Moves are generated on the first
 * call to next(), and quiet moves are scored only once the winning captures are used up, so an
 * early cut-off saves that work. take() keeps the emitted moves in order at the front of each
 * list, and update_history_scores() later reads that order.
 */
#include "movesel.h"

#include "context.h"
#include "state.h"

namespace corvane::movesel {

namespace {

// Position of the highest-scored move in list[p..], the first on ties; the
// list's length when nothing is left.
uint32_t best_from(const MoveList& list, uint32_t p) {
  uint32_t best = p;
  for (uint32_t i = p + 1; i < list.size(); i++)
    if (list[i].score > list[best].score) best = i;
  return p < list.size() ? best : list.size();
}

// Emits the move at `chosen` in place: it goes to p - 1 (the placeholder or
// a move already emitted), the move at p takes its old position.
Move take(MoveList& list, uint32_t& p, uint32_t chosen) {
  // With p = 1 and chosen = 3, the list [-, A, B, C] becomes [C, A, B, A] and p becomes 2: C is
  // emitted, B and A remain, and slot 1 is a free copy.
  Move m = list[chosen];
  list[p - 1] = m;
  list[chosen] = list[p];
  p++;
  return m;
}

}  // namespace

std::optional<Move> MoveSelector::next(State& state, const context::Context& ctx) {
  for (;;) {
    switch (stage) {
      case Stage::GenerateMoves:
        // In check the quiet evasions are needed too, whatever the caller asked for.
        if (state.incheck) selectivity = movegen::Everything;
        // The placeholders must go in before generation, which appends behind them; take() needs
        // slot 0 for the first move.
        early_moves.push(Move::null());
        late_moves.push(Move::null());
        next_capture = next_quiet = 1;
        state.generate_legal_moves(selectivity, early_moves, late_moves);
        stage = Stage::ScoreCaptures;
        break;

      case Stage::ScoreCaptures:
        for (uint32_t i = 1; i < early_moves.size(); i++) {
          Move& m = early_moves[i];
          if (m.is_promotion())
            m.score = 40;
          else if (m.movetype == CaptureEnPassant)
            m.score = 10;
          else
            m.score = int8_t(state.analyze_exchange(misc::Op{m.src, m.piece}, misc::Op{m.dst, m.captured}));
        }
        stage = Stage::EmitWinningNeutralCaptures;
        break;

      case Stage::EmitWinningNeutralCaptures: {
        uint32_t i = best_from(early_moves, next_capture);
        // The end test comes first, so no score is read past the list.
        if (i == early_moves.size() || early_moves[i].score < 0) {
          stage = Stage::ScoreQuietMoves;
          break;
        }
        Move m = take(early_moves, next_capture, i);
        // A hint move is consumed but not returned, and the loop goes on to the next one.
        if (!movetype::fast_eq(m, hint_move)) return m;
        break;
      }

      case Stage::ScoreQuietMoves: {
        const Move(&killers)[2] = ctx.killer_table[height];
        for (uint32_t i = 1; i < late_moves.size(); i++) {
          Move& m = late_moves[i];
          if (movetype::fast_eq(m, killers[0]))
            m.score = 127;
          else if (movetype::fast_eq(m, killers[1]))
            m.score = 126;
          else
            m.score = ctx.lookup_history(m.piece, unsigned(m.dst), height);
        }
        stage = Stage::EmitQuietMoves;
        break;
      }

      case Stage::EmitQuietMoves: {
        uint32_t i = best_from(late_moves, next_quiet);
        if (i == late_moves.size()) {
          stage = Stage::EmitLosingCaptures;
          break;
        }
        Move m = take(late_moves, next_quiet, i);
        if (!movetype::fast_eq(m, hint_move)) return m;
        break;
      }

      case Stage::EmitLosingCaptures: {
        // Resumes where the winning captures stopped; what remains has negative scores.
        uint32_t i = best_from(early_moves, next_capture);
        if (i == early_moves.size()) {
          stage = Stage::Done;
          break;
        }
        Move m = take(early_moves, next_capture, i);
        if (!movetype::fast_eq(m, hint_move)) return m;
        break;
      }

      // The stage stays here, so further calls also return nothing.
      case Stage::Done: return std::nullopt;
    }
  }
}

void MoveSelector::update_history_scores(context::Context& ctx, uint8_t height) const {
  if (stage < Stage::EmitQuietMoves || next_quiet <= 1) return;
  // With next_quiet = 4, slots 0 to 2 are taken: slot 2 is rewarded, slots 0 and 1 are penalised.
  const Move& last = late_moves[next_quiet - 2];
  ctx.update_history(last.piece, unsigned(last.dst), height, true);
  for (uint32_t i = 0; i + 2 < next_quiet; i++)
    ctx.update_history(late_moves[i].piece, unsigned(late_moves[i].dst), height, false);
}

}  // namespace corvane::movesel
