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

// Late-move reduction: 0.6 + base * log2(moves since alpha was last raised)
// - 0.016129 * ordering score, halved outside zero-window nodes, rounded down.
int reduction(double base, int since_raise, int ordering, bool zerowind) {
  double r = 0.6 + base * std::log2(double(since_raise)) - 0.016129 * double(ordering);
  if (!zerowind) r *= 0.5;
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

  // 1. Fetch the slot early; this height's line starts empty.
  cache::table_prefetch(state.key);
  ctx.pv[height].clear();

  // 2-4. Abort, fifty-move rule, repetition. The root is searched whatever
  // the rules say about it, so that there is always a move to answer with;
  // the deepening loop reports a root drawn by rule as 0.
  if (global::halt() || (global::abort() && ctx.nominal > 4)) return score::NO_SCORE;
  const bool root = height == 0;
  if (!root && state.dfz > 100) return 0;
  if (!root && (height <= 3 ? threefold(ctx.state_history) : twofold(ctx.state_history))) return 0;

  // 5. The horizon.
  if (depth == 0 || height >= LAST_MAIN_HEIGHT)
    return resolve::resolving_search(state, 0, uint8_t(height), int16_t(alpha), int16_t(beta), ctx);

  // 6. Count the node.
  context::bump(ctx.m_nodes_at_height[height]);
  const int worst = int(height) - score::MATE, bound = score::MATE - 1 - int(height);
  const Move excluded = ctx.exclude[height];
  const bool excluding = !excluded.is_null();

  // 7. Mate distance and tablebases, below the root only.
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

  // 8. Table probe: the hint move, and a cut-off in zero-window nodes.
  Move hint = Move::null();
  int hint_score = score::NO_SCORE;
  cache::TableEntry entry{};
  if (!excluding) {
    entry = cache::table_lookup(state.key);
    bool usable = entry.hint_move != 0 &&
                  (global::prev_gen_enabled() || entry.generation == uint16_t(global::generation()));
    if (!usable) {
      // Internal iterative reduction: no move to try first.
      if (depth >= 6 && height >= 2) depth -= 1;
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

  // 9. Every make below restores from here.
  const SavedMetadata saved = state.save();

  // 10. Static block: estimates, reverse futility and the null move.
  bool estimated = false;
  int upper = 0;
  if (ctx.nominal > 4 && height > 0 && !state.incheck && zerowind) {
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

    // 10a. Reverse futility.
    if (depth <= 7 && pieces > 0 && !after_null && lower >= beta + 48 * depth + 8) return int16_t(beta);

    // 10b. Null move, verified when a single piece is left.
    if (depth >= 5 && pieces > 0 && !after_null && lower >= beta) {
      state.apply_null();
      ctx.null[height] = true;
      const int null_depth = (45 * depth - 160) / 64;
      int16_t r = main_search(state, uint8_t(null_depth), uint8_t(height + 1), int16_t(-beta),
                              int16_t(-beta + 1), true, NodeKind::All, ctx);
      ctx.null[height] = false;
      state.undo_null();
      state.restore(saved);
      if (r == score::NO_SCORE) return score::NO_SCORE;
      const int v = -int(r);
      if (v >= beta) {
        if (pieces > 1) return int16_t(v);
        depth = std::min(depth - 4, depth / 2);
      }
    }
  }

  // 11. Check extension.
  if (state.incheck) depth = std::min(depth + 1, 255);

  // 12. Singular extension of the hint move, with multi-cut.
  bool hint_extended = false;
  if (expected != NodeKind::All && depth >= 9 && !state.incheck && height > 0 && has_hint &&
      int(entry.depth) >= depth - 2 && (hint_kind == NodeKind::Cut || hint_kind == NodeKind::PV) &&
      std::abs(hint_score) <= score::MATE_LIKE) {
    const int sdepth = (7 * depth + 2) / 16;
    const int margin = (15 * depth + 32) / 8;
    const int sbeta = hint_score - margin;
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

  // 13. The moves.
  movesel::MoveSelector selector(movegen::Everything, uint8_t(height), excluding ? excluded : hint);
  int best = -score::INFINITE;
  Move best_move = Move::null();
  int n = 0, last_raise = 0;
  bool raised = false;
  const double base = depth >= 3 && height > 0 ? 0.29 * std::log2(double(depth - 1)) : 0.0;
  const bool futility_enabled = estimated && depth < 8 && alpha > -score::DECISIVE;
  bool futile = false;
  bool hint_pending = has_hint;

  for (;;) {
    Move m;
    bool is_hint = false;
    if (hint_pending) {
      // 13a. The hint first; a stored move that leaves the mover in check is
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
      // 13b-c. The selector's moves, with futility pruning of quiet ones.
      std::optional<Move> next = selector.next(state, ctx);
      if (!next) break;
      m = *next;
      if (futility_enabled && !futile && upper + 11 * depth + 27 < alpha) futile = true;
      if (futile && n >= 2 && !m.is_gainful() && !m.gives_check() && m.score <= 39) continue;
      state.apply(m);
    }

    // 13d. Bookkeeping of the child.
    ctx.state_history.emplace_back(state.key, m.is_zeroing());
    n++;
    const NodeKind ce = child_kind(expected, raised);

    // 13e. Reduced, null-window and full searches; v is the child's score
    // from this node's side.
    bool aborted = false;
    auto child = [&](int d, int a, int b, bool zw) {
      int16_t r = main_search(state, uint8_t(d), uint8_t(height + 1), int16_t(a), int16_t(b), zw, ce, ctx);
      aborted = r == score::NO_SCORE;
      return -int(r);
    };
    int v = 0;
    bool finished = false;
    if (n >= 4 && depth >= 3 && height > 0 && !m.is_gainful()) {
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

    // 13f. Take the move back.
    ctx.state_history.pop_back();
    state.undo(m);
    state.restore(saved);
    if (aborted) return score::NO_SCORE;

    // 13g-i. Best move, alpha, cut-off.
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
        if (depth >= 2) selector.update_history_scores(ctx, uint8_t(depth));
      }
      break;
    }
  }

  // 14. Result.
  int result;
  if (n == 0) {
    if (excluding) return int16_t(alpha);
    result = state.incheck ? worst : 0;
  } else {
    result = state.dfz == 100 && !root ? 0 : best;
  }

  // 15. Bound type.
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

  // 16. Store.
  if (!excluding) {
    cache::table_update(cache::TableEntry{state.key, uint16_t(global::generation()),
                                          n > 0 ? best_move.compress() : uint16_t(0),
                                          to_table(result, height), uint8_t(depth), kind});
  }

  // 17. The line from here.
  if (kind == NodeKind::PV) ctx.pv[height].push_front(best_move);
  return int16_t(result);
}

// One iteration step at the root with a window centred on the last score,
// widened on the failing side until the score lies inside it. `stop` is the
// caller's abort test, asked after every root search.
Step aspirate(State& state, context::Context& ctx, int16_t score, unsigned step, double w0,
              const std::function<bool()>& stop) {
  const int width = aspiration_width(score, step, w0);
  int low_width = width, high_width = width;
  unsigned low_fails = 0, high_fails = 0;
  for (;;) {
    int alpha = low_fails >= 2 ? -score::INFINITE : std::max(score - low_width, -score::INFINITE);
    int beta = high_fails >= 2 ? score::INFINITE : std::min(score + high_width, score::INFINITE);
    ctx.nominal = uint8_t(step);
    int16_t s =
        main_search(state, uint8_t(step), 0, int16_t(alpha), int16_t(beta), false, misc::NodeKind::PV, ctx);
    if (stop()) return Step{true, s, low_fails, high_fails};
    bool failed = false;
    if (s <= alpha) {
      low_fails++;
      low_width *= 2;
      failed = true;
    }
    if (s >= beta) {
      high_fails++;
      high_width *= 2;
      failed = true;
    }
    if (!failed) return Step{false, s, low_fails, high_fails};
  }
}

int16_t aspiration_width(int16_t score, unsigned step, double w0) {
  double tight = std::min(0.25 * std::abs(int(score)) + 25.0, 100.0);
  double width = tight + (w0 - tight) * std::exp2(-0.25 * (double(step) - 1.0));
  return int16_t(std::clamp(width, double(INT16_MIN), double(INT16_MAX)));
}

double support_window(size_t id) { return 250.0 + 62.5 * double(id % 4 + 1); }

}  // namespace corvane::search
