#include "resolve.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "context.h"
#include "global.h"
#include "movesel.h"
#include "quant.h"
#include "score.h"

namespace corvane::resolve {

namespace {

// The quiescence search's tunable numbers: lengths in plies from where it
// began, scores in centipawns.

// Deepest height at which a node still searches moves; beyond it the static
// value answers, so height + 1 never leaves the per-height arrays.
constexpr unsigned LAST_HEIGHT = 254;

// Quiet checks are tried up to this length, and never from NO_CHECKS_LENGTH
// on; in between only after a capture, promotion or check evasion of the
// same side.
constexpr unsigned ALL_CHECKS_LENGTH = 1;
constexpr unsigned NO_CHECKS_LENGTH = 4;

// From this length on a capture without check must win material by its
// exchange score; before it an even exchange is enough.
constexpr unsigned WINNING_CAPTURES_LENGTH = 2;

// Delta pruning: a capture is skipped when the static value plus
// DELTA_MARGIN and DELTA_PER_EXCHANGE times its exchange score stays below
// alpha.
constexpr int DELTA_MARGIN = 330;
constexpr int DELTA_PER_EXCHANGE = 15;

// Promotions searched along one quiescence line. Captures end a line because
// material only falls, but promotions add material, and mutual promotions
// (every order of them, each one answered) grow the tree beyond any time
// limit. Later promotions are left out, except as check evasions; ordinary
// lines hold fewer than this.
constexpr unsigned MAX_LINE_PROMOTIONS = 3;

constexpr const char* BAR = "\x1b[2m\xe2\x94\x82\x1b[22m  ";     // faint │ and two spaces
constexpr const char* CORNER = "\x1b[2m\xe2\x94\x94\x1b[22m  ";  // faint └ and two spaces

// The no-score mark is kept for a halted search; a static value never takes it.
int static_clamp(int v) { return std::max(v, -score::INFINITE); }

// The form used by every search: endgame rules and the fifty-move rule in the
// static value, node counters, dfz tests, and a halt that ends it (in the
// kept first steps, settles its nodes).
struct Plain {
  static constexpr bool COUNTS = true, PRINTS = false, COLLECTS = false, HALTS = true;
  int evaluate(const State& s) const { return static_clamp(s.game_eval()); }
};

// The same, deaf to the halt.
struct Unhalted : Plain {
  static constexpr bool HALTS = false;
};

// The bare network in centipawns; the tree goes to standard error.
struct Debug {
  static constexpr bool COUNTS = false, PRINTS = true, COLLECTS = false, HALTS = false;
  int evaluate(const State& s) const { return static_clamp(quant::to_centipawns(s.evaluate())); }
};

// The bare network; quiet positions are collected.
struct Leaves {
  static constexpr bool COUNTS = false, PRINTS = false, COLLECTS = true, HALTS = false;
  std::vector<Leaf>* leaves;
  int evaluate(const State& s) const { return static_clamp(quant::to_centipawns(s.evaluate())); }
};

// `count` indent pieces, then `last` (when given), the text and a line break.
void print_line(unsigned count, const char* last, const std::string& text) {
  std::string out;
  for (unsigned i = 0; i < count; i++) out.append(BAR);
  if (last) out.append(last);
  out.append(text).append("\n");
  std::fputs(out.c_str(), stderr);
}

// A line inside the node at `height`.
void say(unsigned height, const std::string& text) { print_line(height + 1, nullptr, text); }

// The node's closing line.
void close(unsigned height, const std::string& text) { print_line(height, CORNER, text); }

std::string faint(const std::string& text) { return "\x1b[2m" + text + "\x1b[22m"; }

std::string cutoff_text(int alpha, int beta) {
  return "cutoff alpha " + score::format_score(int16_t(alpha)) + " >= beta " +
         score::format_score(int16_t(beta));
}

void remember_killer(context::Context& ctx, unsigned height, const Move& m) {
  Move(&killers)[2] = ctx.killer_table[height];
  if (!movetype::fast_eq(m, killers[0])) {
    killers[1] = killers[0];
    killers[0] = m;
  }
}

movegen::Selectivity selectivity_at(unsigned length, const context::Context& ctx) {
  if (length <= ALL_CHECKS_LENGTH) return movegen::ActiveOnly;
  if (length >= NO_CHECKS_LENGTH) return movegen::GainfulOnly;
  // The same side's previous move: a capture, promotion or check evasion
  // keeps quiet checks in play.
  return ctx.gainful[length - 2] ? movegen::ActiveOnly : movegen::GainfulOnly;
}

// Whether move m is searched; prints why not in the debug form. `promoted`
// counts the promotions on the line to this node.
template <class Mode>
bool worth_searching(const State& state, const Move& m, unsigned length, unsigned height, int static_value,
                     int best, int alpha, unsigned promoted) {
  if (state.incheck) return true;
  if (m.is_promotion() && promoted >= MAX_LINE_PROMOTIONS) {
    if constexpr (Mode::PRINTS)
      say(height, m.display() + " skipped " + faint(std::to_string(promoted) + " promotions"));
    return false;
  }
  if (m.movetype == CaptureEnPassant || m.is_promotion() || (m.givescheck & 2) != 0) return true;
  if (m.is_capture()) {
    int threshold = length >= WINNING_CAPTURES_LENGTH && !m.gives_check() ? 1 : 0;
    if (m.score < threshold) {
      if constexpr (Mode::PRINTS)
        say(height,
            m.display() + " skipped " + faint(std::to_string(m.score) + " < " + std::to_string(threshold)));
      return false;
    }
    if (m.gives_check()) return true;
    // Delta pruning, never once the best score is decisive.
    int margin = static_value + DELTA_MARGIN + DELTA_PER_EXCHANGE * m.score;
    if (std::abs(best) < score::DECISIVE && margin < alpha) {
      if constexpr (Mode::PRINTS)
        say(height,
            m.display() + " delta " +
                faint(score::format_score(int16_t(std::clamp(margin, -score::INFINITE, score::INFINITE))) +
                      " < " + score::format_score(int16_t(alpha))));
      return false;
    }
    return true;
  }
  int16_t exchange = state.analyze_exchange(misc::Op{m.src, m.piece}, misc::Op{m.dst, Null});
  if (exchange < 0) {
    if constexpr (Mode::PRINTS)
      say(height, m.display() + " skipped " + faint(std::to_string(exchange) + " < 0"));
    return false;
  }
  return true;
}

// Whether a halt ends the search: from the first step after the kept ones.
// In the kept steps the nodes settle instead (see `settle`), so that those
// steps still complete, within moments.
bool halted_for_good(const context::Context& ctx) { return global::halt() && ctx.nominal > KEPT_STEPS; }
bool halted_in_kept_step(const context::Context& ctx) { return global::halt() && ctx.nominal <= KEPT_STEPS; }

// The result of a node that searches no move: its static value; in check,
// which has no static value to stand on, mate when there is no legal move,
// else the evaluation.
int settle(const State& state, int static_value, int worst, const Plain& mode) {
  if (state.incheck) {
    const auto [early, late] = state.legal_moves();
    if (early.empty() && late.empty()) return worst;
    static_value = mode.evaluate(state);
  }
  return state.dfz == 100 ? 0 : static_value;
}

template <class Mode>
int quiesce(State& state, unsigned length, unsigned height, int alpha, int beta, context::Context& ctx,
            Mode& mode, unsigned promoted) {
  if constexpr (Mode::HALTS)
    if (halted_for_good(ctx)) return score::NO_SCORE;
  // Past the fifty-move limit.
  if constexpr (!Mode::PRINTS && !Mode::COLLECTS)
    if (state.dfz > 100) return 0;
  if (height > LAST_HEIGHT) return mode.evaluate(state);

  // Count the node.
  if constexpr (Mode::COUNTS) {
    context::bump(ctx.r_nodes_at_length[length]);
    context::bump(ctx.r_nodes_at_height[height]);
  }

  // Mate bounds and the static value.
  int worst = int(height) - score::MATE, bound = score::MATE - 1 - int(height);
  int static_value = state.incheck ? worst : mode.evaluate(state);
  if constexpr (Mode::PRINTS) say(height, "static " + score::format_score(int16_t(static_value)));

  // Stand pat.
  alpha = std::max(alpha, static_value);
  beta = std::min(beta, bound);
  if (alpha >= beta) {
    if constexpr (Mode::PRINTS) close(height, cutoff_text(alpha, beta));
    return alpha;
  }
  if constexpr (Mode::HALTS)
    if (halted_in_kept_step(ctx)) return settle(state, static_value, worst, mode);

  // Which moves, and the loop's start.
  movesel::MoveSelector selector(selectivity_at(length, ctx), uint8_t(height), Move::null());
  SavedMetadata saved = state.save();
  int best = static_value;
  bool considered = false;
  bool quiet = !state.incheck;

  // The moves.
  while (std::optional<Move> next = selector.next(state, ctx)) {
    const Move m = *next;
    considered = true;
    if (!worth_searching<Mode>(state, m, length, height, static_value, best, alpha, promoted)) continue;

    if constexpr (Mode::PRINTS) say(height, m.display() + " " + faint(std::to_string(m.score)));
    ctx.gainful[length] = m.is_gainful() || state.incheck;
    state.apply(m);
    int child = quiesce(state, length + 1, height + 1, -beta, -alpha, ctx, mode, promoted + m.is_promotion());
    state.undo(m);
    state.restore(saved);
    if constexpr (Mode::HALTS)
      if (child == score::NO_SCORE) return score::NO_SCORE;
    int score = -child;

    if (score > best) quiet = false;
    best = std::max(best, score);
    alpha = std::max(alpha, score);
    if (alpha >= beta) {
      if (!m.is_gainful()) remember_killer(ctx, height, m);
      if constexpr (Mode::PRINTS) say(height, cutoff_text(alpha, beta));
      break;
    }
  }

  // Result.
  if (state.incheck && !considered) {
    if constexpr (Mode::PRINTS) close(height, "mate " + score::format_score(int16_t(worst)));
    return worst;
  }
  if constexpr (!Mode::PRINTS && !Mode::COLLECTS)
    if (state.dfz == 100) return 0;
  if constexpr (Mode::COLLECTS)
    if (quiet && best >= alpha) mode.leaves->emplace_back(state.clone_truncated(), int16_t(best));
  if constexpr (Mode::PRINTS) close(height, "return " + score::format_score(int16_t(best)));
  return best;
}

}  // namespace

int16_t resolving_search(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                         context::Context& ctx) {
  Plain mode;
  return int16_t(quiesce(state, length, height, alpha, beta, ctx, mode, 0));
}

int16_t resolving_search_unhalted(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                                  context::Context& ctx) {
  Unhalted mode;
  return int16_t(quiesce(state, length, height, alpha, beta, ctx, mode, 0));
}

int16_t debug_resolving_search(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                               context::Context& ctx) {
  Debug mode;
  return int16_t(quiesce(state, length, height, alpha, beta, ctx, mode, 0));
}

int16_t resolving_search_leaves(State& state, uint8_t length, uint8_t height, int16_t alpha, int16_t beta,
                                context::Context& ctx, std::vector<Leaf>& leaves) {
  Leaves mode{&leaves};
  return int16_t(quiesce(state, length, height, alpha, beta, ctx, mode, 0));
}

void indent(unsigned count) {
  std::string out;
  for (unsigned i = 0; i < count; i++) out += BAR;
  std::fputs(out.c_str(), stderr);
}

}  // namespace corvane::resolve
