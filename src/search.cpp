#include "search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "cache.h"
#include "context.h"
#include "global.h"
#include "movesel.h"
#include "resolve.h"
#include "score.h"
#include "search_internal.h"
#include "syzygy.h"
#include "tablebase.h"

namespace corvane::search {

namespace {

// The search's tunable numbers: depths and heights in plies, scores in
// centipawns. SURE_STEPS and MAIN_WINDOW, shared with the deepening loop,
// are in search_internal.h.

// Near the root a repetition draws only at the position's third occurrence;
// deeper, the second already does.
constexpr unsigned THREEFOLD_HEIGHTS = 3;

// Internal iterative reduction: a node without a hint move, this deep and
// this far from the root, is searched one ply shallower.
constexpr int IIR_DEPTH = 6;
constexpr unsigned IIR_HEIGHT = 2;

// The static block (estimates, reverse futility, null move) waits for the
// first steps of a search, whose table holds little yet.
constexpr unsigned EXACT_STEPS = 4;

// Reverse futility: up to this depth, a lower estimate that far above beta
// is a cut-off without a search.
constexpr int REVERSE_FUTILITY_DEPTH = 7;
constexpr int reverse_futility_margin(int depth) { return 48 * depth + 8; }

// Null move: from this depth on, the reply searched this deep. With one
// piece left a cut-off is not trusted: the node is searched instead, this
// many plies shallower, or at half depth when that is less.
constexpr int NULL_MOVE_DEPTH = 5;
constexpr int null_move_depth(int depth) { return (45 * depth - 160) / 64; }
constexpr int NULL_VERIFY_REDUCTION = 4;

// Singular extension: from this depth on, on a table entry at most the
// slack shallower; the other moves are searched this deep against the hint
// score less the margin.
constexpr int SINGULAR_DEPTH = 9;
constexpr int SINGULAR_ENTRY_SLACK = 2;
constexpr int singular_depth(int depth) { return (7 * depth + 2) / 16; }
constexpr int singular_margin(int depth) { return (15 * depth + 32) / 8; }

// Futility: below this depth, once the upper estimate plus the margin stays
// below alpha, quiet moves without check and with an ordering score up to
// FUTILE_ORDERING are skipped, after the first FUTILITY_KEPT moves.
constexpr int FUTILITY_DEPTH = 8;
constexpr int futility_margin(int depth) { return 11 * depth + 27; }
constexpr int FUTILITY_KEPT = 2;
constexpr int FUTILE_ORDERING = 39;

// Late-move reductions of quiet moves from the LMR_MOVES-th move on, from
// LMR_DEPTH on: LMR_BASE + LMR_DEPTH_FACTOR * log2(depth - 1) * log2(moves
// since alpha was last raised) - LMR_ORDERING * ordering score, scaled by
// LMR_WIDE_SCALE outside zero-window nodes.
constexpr int LMR_MOVES = 4;
constexpr int LMR_DEPTH = 3;
constexpr double LMR_BASE = 0.6;
constexpr double LMR_DEPTH_FACTOR = 0.29;
constexpr double LMR_ORDERING = 0.016129;
constexpr double LMR_WIDE_SCALE = 0.5;

// Cut-offs by quiet moves train the history scores from this depth on.
constexpr int HISTORY_DEPTH = 2;

// Aspiration: each fail on a side multiplies that side's width by
// WIDEN_FACTOR; after OPEN_AFTER_FAILS fails the bound opens. The first
// width goes from a thread's w0 at step 1 towards the tight width,
// min(TIGHT_FACTOR * |score| + TIGHT_BASE, TIGHT_MAX), the gap shrinking by
// a factor of 2^-WIDTH_DECAY a step.
constexpr int WIDEN_FACTOR = 2;
constexpr unsigned OPEN_AFTER_FAILS = 2;
constexpr double TIGHT_FACTOR = 0.25;
constexpr double TIGHT_BASE = 25.0;
constexpr double TIGHT_MAX = 100.0;
constexpr double WIDTH_DECAY = 0.25;

// Support threads start wider than "search.0", by one of
// SUPPORT_WINDOW_SIZES steps of SUPPORT_WINDOW_STEP, so that their trees
// differ.
constexpr double SUPPORT_WINDOW_STEP = 62.5;
constexpr size_t SUPPORT_WINDOW_SIZES = 4;

// Whether the position on the board (the last entry) occurred at least
// `wanted` times before, scanning back to the newest irreversible entry.
bool repeated(const History& history, int wanted) {
  if (history.size() < 2) return false;
  uint64_t key = history.back().first;
  int seen = 0;
  for (size_t i = history.size() - 1; i-- > 0;) {
    if (history[i].first == key && ++seen == wanted) return true;
    // Nothing older than an irreversible move can repeat; the flagged entry
    // itself is the position that move reached, so it still counts.
    if (history[i].second) break;
  }
  return false;
}

using misc::NodeKind;

// Nodes at this height or above answer with the quiescence search, so a node
// never uses the per-height arrays beyond height + 1 = 255.
constexpr unsigned LAST_MAIN_HEIGHT = 254;

// Mate-like scores are stored counted from the node, not from the root.
int16_t to_table(int score, unsigned height) {
  if (score > score::MATE_LIKE) score += int(height);
  if (score < -score::MATE_LIKE) score -= int(height);
  return int16_t(std::clamp(score, -score::INFINITE, score::INFINITE));
}
int from_table(int16_t stored, unsigned height) {
  int score = stored;
  if (score > score::MATE_LIKE) score -= int(height);
  if (score < -score::MATE_LIKE) score += int(height);
  return std::clamp(score, -score::INFINITE, score::INFINITE);
}

// The node type a parent expects of its next child.
NodeKind child_kind(NodeKind expected, bool raised) {
  switch (expected) {
    case NodeKind::All: return NodeKind::Cut;
    case NodeKind::Cut: return NodeKind::All;
    case NodeKind::PV: return raised ? NodeKind::Cut : NodeKind::PV;
    default: return NodeKind::Unk;
  }
}

void remember_killer(context::Context& ctx, unsigned height, const Move& m) {
  Move(&killers)[2] = ctx.killer_table[height];
  if (!movetype::fast_eq(m, killers[0])) {
    killers[1] = killers[0];
    killers[0] = m;
  }
}

int pieces_of_side_to_move(const State& s) {
  Color c = s.turn;
  return std::popcount(s.boards[c + Queen] | s.boards[c + Rook] | s.boards[c + Bishop] |
                       s.boards[c + Knight]);
}

// Late-move reduction, rounded down; `base` is the depth's share.
int reduction(double base, int since_raise, int ordering, bool zerowind) {
  double r = LMR_BASE + base * std::log2(double(since_raise)) - LMR_ORDERING * double(ordering);
  if (!zerowind) r *= LMR_WIDE_SCALE;
  return int(std::clamp(std::floor(r), double(INT16_MIN), double(INT16_MAX)));
}

}  // namespace

bool threefold(const History& history) { return repeated(history, 2); }

bool twofold(const History& history) { return repeated(history, 1); }

Move first_legal_move(const State& state) {
  const auto [early, late] = state.legal_moves();
  if (early.size() > 0) return early.moves[0];
  if (late.size() > 0) return late.moves[0];
  return Move::null();
}

bool drawn_by_rule(const State& state, const History& history) {
  return (state.dfz >= 100 || threefold(history)) && !first_legal_move(state).is_null();
}

int16_t main_search(State& state, uint8_t depth_in, uint8_t height_in, int16_t alpha_in, int16_t beta_in,
                    bool zerowind, NodeKind expected, context::Context& ctx) {
  const unsigned height = height_in;
  int depth = depth_in, alpha = alpha_in, beta = beta_in;

  // Fetch the slot early; this height's line starts empty.
  cache::table_prefetch(state.key);
  ctx.pv[height].clear();

  // Abort, fifty-move rule, repetition. The root is searched whatever
  // the rules say about it, so that there is always a move to answer with;
  // the deepening loop reports a root drawn by rule as 0.
  if ((global::halt() && ctx.nominal > resolve::KEPT_STEPS) || (global::abort() && ctx.nominal > SURE_STEPS))
    return score::NO_SCORE;
  const bool root = height == 0;
  if (!root && state.dfz > 100) return 0;
  if (!root && (height <= THREEFOLD_HEIGHTS ? threefold(ctx.state_history) : twofold(ctx.state_history)))
    return 0;

  // The horizon.
  if (depth == 0 || height >= LAST_MAIN_HEIGHT)
    return resolve::resolving_search(state, 0, uint8_t(height), int16_t(alpha), int16_t(beta), ctx);

  // Count the node. Worst and bound are the mate-distance limits: mated here,
  // or mating on the next ply.
  context::bump(ctx.m_nodes_at_height[height]);
  const int worst = int(height) - score::MATE, bound = score::MATE - 1 - int(height);
  const Move excluded = ctx.exclude[height];
  const bool excluding = !excluded.is_null();

  // Mate distance and tablebases, below the root only.
  if (height > 0) {
    alpha = std::max(alpha, worst);
    beta = std::min(beta, bound);
    if (alpha >= beta) return int16_t(alpha);
    if (state.rights == 0 && state.enpass < 0 && state.dfz == 0 && !excluding) {
      unsigned men = state.men();
      if (men == 3) return tablebase::probe_3man(state, int16_t(height));
      if (alpha <= score::SYZYGY_WIN && beta >= -score::SYZYGY_WIN && global::syzygy_enabled() &&
          men <= syzygy::syzygy_support()) {
        if (std::optional<int16_t> s = syzygy::probe_syzygy_wdl(state, int16_t(height))) {
          context::bump(ctx.tb_hits);
          if (*s < 0) beta = std::min(beta, int(*s));
          if (*s == 0) return 0;
          if (*s > 0) alpha = std::max(alpha, int(*s));
          if (alpha >= beta) return *s;
        }
      }
    }
  }

  // Table probe: the hint move, and a cut-off in zero-window nodes.
  Move hint = Move::null();
  int hint_score = score::NO_SCORE;
  cache::TableEntry entry{};
  if (!excluding) {
    entry = cache::table_lookup(state.key);
    bool usable = entry.hint_move != 0 &&
                  (global::prev_gen_enabled() || entry.generation == uint16_t(global::generation()));
    if (!usable) {
      // Internal iterative reduction: no move to try first.
      if (depth >= IIR_DEPTH && height >= IIR_HEIGHT) depth -= 1;
    } else {
      hint = Move::decompress(state, entry.hint_move);
      if (!hint.is_null()) {
        hint_score = from_table(entry.hint_score, height);
        if (zerowind && entry.depth >= depth) {
          NodeKind k = entry.kind;
          if ((k == NodeKind::Cut || k == NodeKind::PV) && hint_score >= beta) return int16_t(hint_score);
          if ((k == NodeKind::All || k == NodeKind::PV) && hint_score <= alpha) return int16_t(hint_score);
        }
      }
    }
  }
  const bool has_hint = !hint.is_null();
  const NodeKind hint_kind = has_hint ? entry.kind : NodeKind::Unk;

  // Every make below restores from here.
  const SavedMetadata saved = state.save();

  // Static block: estimates, reverse futility and the null move.
  bool estimated = false;
  int upper = 0;
  if (ctx.nominal > EXACT_STEPS && height > 0 && !state.incheck && zerowind) {
    const int pieces = pieces_of_side_to_move(state);
    const bool exact = has_hint && hint_kind == NodeKind::PV;
    const int static_value = exact ? 0 : state.game_eval();
    int lower;
    if (!has_hint) {
      lower = upper = static_value;
    } else if (hint_kind == NodeKind::All) {
      lower = static_value;
      upper = hint_score;
    } else if (hint_kind == NodeKind::Cut) {
      lower = hint_score;
      upper = static_value;
    } else {
      lower = upper = hint_score;
    }
    estimated = true;
    const bool after_null = ctx.null[height - 1];

    // Reverse futility: a lower estimate far above beta fails high unsearched.
    if (depth <= REVERSE_FUTILITY_DEPTH && pieces > 0 && !after_null &&
        lower >= beta + reverse_futility_margin(depth))
      return int16_t(beta);

    // Null move: when passing still holds beta, a move will too. With a
    // single piece left zugzwang is likely: the node is searched on,
    // shallower, instead of cut.
    if (depth >= NULL_MOVE_DEPTH && pieces > 0 && !after_null && lower >= beta) {
      state.apply_null();
      ctx.null[height] = true;
      const int null_depth = null_move_depth(depth);
      int16_t r = main_search(state, uint8_t(null_depth), uint8_t(height + 1), int16_t(-beta),
                              int16_t(-beta + 1), true, NodeKind::All, ctx);
      ctx.null[height] = false;
      state.undo_null();
      state.restore(saved);
      if (r == score::NO_SCORE) return score::NO_SCORE;
      const int v = -int(r);
      if (v >= beta) {
        if (pieces > 1) return int16_t(v);
        depth = std::min(depth - NULL_VERIFY_REDUCTION, depth / 2);
      }
    }
  }

  // Check extension.
  if (state.incheck) depth = std::min(depth + 1, 255);

  // Singular extension of the hint move, with multi-cut.
  bool hint_extended = false;
  if (expected != NodeKind::All && depth >= SINGULAR_DEPTH && !state.incheck && height > 0 && has_hint &&
      int(entry.depth) >= depth - SINGULAR_ENTRY_SLACK &&
      (hint_kind == NodeKind::Cut || hint_kind == NodeKind::PV) && std::abs(hint_score) <= score::MATE_LIKE) {
    const int sdepth = singular_depth(depth);
    const int sbeta = hint_score - singular_margin(depth);
    ctx.exclude[height] = hint;
    int16_t r = main_search(state, uint8_t(sdepth), uint8_t(height), int16_t(sbeta - 1), int16_t(sbeta), true,
                            expected, ctx);
    ctx.exclude[height] = Move::null();
    if (r == score::NO_SCORE) return score::NO_SCORE;
    if (r >= sbeta) {
      if (sbeta >= beta) return int16_t(sbeta);
    } else {
      hint_extended = true;
    }
  }

  // The moves.
  movesel::MoveSelector selector(movegen::Everything, uint8_t(height), excluding ? excluded : hint);
  int best = -score::INFINITE;
  Move best_move = Move::null();
  int n = 0, last_raise = 0;
  bool raised = false;
  const double base =
      depth >= LMR_DEPTH && height > 0 ? LMR_DEPTH_FACTOR * std::log2(double(depth - 1)) : 0.0;
  const bool futility_enabled = estimated && depth < FUTILITY_DEPTH && alpha > -score::DECISIVE;
  bool futile = false;
  bool hint_pending = has_hint;

  for (;;) {
    Move m;
    bool is_hint = false;
    if (hint_pending) {
      // The hint first; a stored move that leaves the mover in check is
      // dropped (it was never legal here).
      hint_pending = false;
      m = hint;
      state.apply(m);
      if (state.in_check(!state.turn)) {
        state.undo(m);
        state.restore(saved);
        hint_extended = false;
        continue;
      }
      state.incheck = state.in_check(state.turn);
      m.givescheck = state.incheck ? 4 : 0;
      is_hint = true;
    } else {
      // The selector's moves, with futility pruning of quiet ones.
      std::optional<Move> next = selector.next(state, ctx);
      if (!next) break;
      m = *next;
      if (futility_enabled && !futile && upper + futility_margin(depth) < alpha) futile = true;
      if (futile && n >= FUTILITY_KEPT && !m.is_gainful() && !m.gives_check() && m.score <= FUTILE_ORDERING)
        continue;
      state.apply(m);
    }

    // Bookkeeping of the child.
    ctx.state_history.emplace_back(state.key, m.is_zeroing());
    n++;
    const NodeKind ce = child_kind(expected, raised);

    // Reduced, null-window and full searches; v is the child's score
    // from this node's side.
    bool aborted = false;
    auto child = [&](int d, int a, int b, bool zw) {
      int16_t r = main_search(state, uint8_t(d), uint8_t(height + 1), int16_t(a), int16_t(b), zw, ce, ctx);
      aborted = r == score::NO_SCORE;
      return -int(r);
    };
    int v = 0;
    bool finished = false;
    if (n >= LMR_MOVES && depth >= LMR_DEPTH && height > 0 && !m.is_gainful()) {
      int red = reduction(base, n - last_raise, m.score, zerowind);
      if (red >= 1) {
        v = child(std::max(depth - 1 - red, 0), -alpha - 1, -alpha, true);
        finished = aborted || v <= alpha;
      }
    }
    if (n >= 2 && !finished && !zerowind) {
      v = child(depth - 1, -alpha - 1, -alpha, true);
      finished = aborted || v <= alpha;
    }
    if (!finished) v = child(is_hint && hint_extended ? depth : depth - 1, -beta, -alpha, zerowind);

    // Take the move back.
    ctx.state_history.pop_back();
    state.undo(m);
    state.restore(saved);
    if (aborted) return score::NO_SCORE;

    // Best move, alpha, cut-off.
    if (v > best) {
      best = v;
      best_move = m;
      context::swap_lines(ctx.pv[height], ctx.pv[height + 1]);
    }
    if (v > alpha) {
      alpha = v;
      raised = true;
      last_raise = n;
    }
    if (alpha >= beta) {
      if (!m.is_gainful()) {
        remember_killer(ctx, height, m);
        if (depth >= HISTORY_DEPTH) selector.update_history_scores(ctx, uint8_t(depth));
      }
      break;
    }
  }

  // Result.
  int result;
  if (n == 0) {
    if (excluding) return int16_t(alpha);
    result = state.incheck ? worst : 0;
  } else {
    result = state.dfz == 100 && !root ? 0 : best;
  }

  // The bound the result is stored as.
  NodeKind kind;
  if (alpha > beta)
    kind = NodeKind::Cut;
  else if (!raised)
    kind = NodeKind::All;
  else if (alpha == beta)
    kind = selector.stage == movesel::Stage::Done && std::abs(result) <= score::ORDINARY_BAND ? NodeKind::PV
                                                                                              : NodeKind::Cut;
  else
    kind = NodeKind::PV;

  // Store.
  if (!excluding) {
    cache::table_update(cache::TableEntry{state.key, uint16_t(global::generation()),
                                          n > 0 ? best_move.compress() : uint16_t(0),
                                          to_table(result, height), uint8_t(depth), kind});
  }

  // The line from here.
  if (kind == NodeKind::PV) ctx.pv[height].push_front(best_move);
  return int16_t(result);
}

// One iteration step at the root with a window centred on the last score,
// widened on the failing side until the score lies inside it. `stop` is the
// caller's abort test, asked after every root search.
Step aspirate(State& state, context::Context& ctx, int16_t score, unsigned step, double w0,
              const std::function<bool(int16_t)>& stop) {
  const int width = aspiration_width(score, step, w0);
  int low_width = width, high_width = width;
  unsigned low_fails = 0, high_fails = 0;
  for (;;) {
    int alpha =
        low_fails >= OPEN_AFTER_FAILS ? -score::INFINITE : std::max(score - low_width, -score::INFINITE);
    int beta =
        high_fails >= OPEN_AFTER_FAILS ? score::INFINITE : std::min(score + high_width, score::INFINITE);
    ctx.nominal = uint8_t(step);
    int16_t s =
        main_search(state, uint8_t(step), 0, int16_t(alpha), int16_t(beta), false, misc::NodeKind::PV, ctx);
    if (stop(s)) return Step{true, s, low_fails, high_fails};
    bool failed = false;
    if (s <= alpha) {
      low_fails++;
      low_width *= WIDEN_FACTOR;
      failed = true;
    }
    if (s >= beta) {
      high_fails++;
      high_width *= WIDEN_FACTOR;
      failed = true;
    }
    if (!failed) return Step{false, s, low_fails, high_fails};
  }
}

int16_t aspiration_width(int16_t score, unsigned step, double w0) {
  double tight = std::min(TIGHT_FACTOR * std::abs(int(score)) + TIGHT_BASE, TIGHT_MAX);
  double width = tight + (w0 - tight) * std::exp2(-WIDTH_DECAY * (double(step) - 1.0));
  return int16_t(std::clamp(width, double(INT16_MIN), double(INT16_MAX)));
}

double support_window(size_t id) {
  return MAIN_WINDOW + SUPPORT_WINDOW_STEP * double(id % SUPPORT_WINDOW_SIZES + 1);
}

}  // namespace corvane::search
