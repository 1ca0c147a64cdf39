#include "search.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "cache.h"
#include "context.h"
#include "formats.h"
#include "global.h"
#include "movesel.h"
#include "resolve.h"
#include "score.h"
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

// Scores beyond +-8999 are mate-like and stored counted from the node.
int16_t to_table(int score, unsigned height) {
  if (score > 8999) score += int(height);
  if (score < -8999) score -= int(height);
  return int16_t(std::clamp(score, -32767, 32767));
}
int from_table(int16_t stored, unsigned height) {
  int score = stored;
  if (score > 8999) score -= int(height);
  if (score < -8999) score += int(height);
  return std::clamp(score, -32767, 32767);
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
  return int(std::clamp(std::floor(r), -32768.0, 32767.0));
}

}  // namespace

bool threefold(const History& history) { return repeated(history, 2); }

bool twofold(const History& history) { return repeated(history, 1); }

int16_t main_search(State& state, uint8_t depth_in, uint8_t height_in, int16_t alpha_in, int16_t beta_in,
                    bool zerowind, NodeKind expected, context::Context& ctx) {
  const unsigned height = height_in;
  int depth = depth_in, alpha = alpha_in, beta = beta_in;

  // 1. Fetch the slot early; this height's line starts empty.
  cache::table_prefetch(state.key);
  ctx.pv[height].clear();

  // 2-4. Abort, fifty-move rule, repetition.
  if (global::abort() && ctx.nominal > 4) return ABORTED;
  if (state.dfz > 100) return 0;
  if (height <= 3 ? threefold(ctx.state_history) : twofold(ctx.state_history)) return 0;

  // 5. The horizon.
  if (depth == 0 || height >= LAST_MAIN_HEIGHT)
    return resolve::resolving_search(state, 0, uint8_t(height), int16_t(alpha), int16_t(beta), ctx);

  // 6. Count the node.
  context::bump(ctx.m_nodes_at_height[height]);
  const int worst = int(height) - 25000, bound = 24999 - int(height);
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
      if (alpha <= 10000 && beta >= -10000 && global::syzygy_enabled() && men <= syzygy::syzygy_support()) {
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
  int hint_score = ABORTED;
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
      if (r == ABORTED) return ABORTED;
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
      std::abs(hint_score) <= 8999) {
    const int sdepth = (7 * depth + 2) / 16;
    const int margin = (15 * depth + 32) / 8;
    const int sbeta = hint_score - margin;
    ctx.exclude[height] = hint;
    int16_t r = main_search(state, uint8_t(sdepth), uint8_t(height), int16_t(sbeta - 1), int16_t(sbeta), true,
                            expected, ctx);
    ctx.exclude[height] = Move::null();
    if (r == ABORTED) return ABORTED;
    if (r >= sbeta) {
      if (sbeta >= beta) return int16_t(sbeta);
    } else {
      hint_extended = true;
    }
  }

  // 13. The moves.
  movesel::MoveSelector selector(movegen::Everything, uint8_t(height), excluding ? excluded : hint);
  int best = -32767;
  Move best_move = Move::null();
  int n = 0, last_raise = 0;
  bool raised = false;
  const double base = depth >= 3 && height > 0 ? 0.29 * std::log2(double(depth - 1)) : 0.0;
  const bool futility_enabled = estimated && depth < 8 && alpha >= -7999;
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
      aborted = r == ABORTED;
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
    if (aborted) return ABORTED;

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
    result = state.dfz == 100 ? 0 : best;
  }

  // 15. Bound type.
  NodeKind kind;
  if (alpha > beta)
    kind = NodeKind::Cut;
  else if (!raised)
    kind = NodeKind::All;
  else if (alpha == beta)
    kind = selector.stage == movesel::Stage::Done && std::abs(result) <= 10000 ? NodeKind::PV : NodeKind::Cut;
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

// --- Threads, iterative deepening and reports.

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One line (or block) per write, so that lines of different threads never
// interleave.
void emit(FILE* stream, const std::string& text) { util::write_or_end(stream, text); }

// "info" and "bestmove" are left out only when both streams are terminals.
bool protocol_output() { return !(util::isatty(1) && util::isatty(2)); }

// A search thread's own copy: accumulators for the network and room on
// their stack for a whole search path, so that making moves never allocates.
void prepare(State& state) {
  if (state.s1.empty()) state.initialize_nnue();
  state.s1.reserve(state.s1.size() + context::HEIGHTS + 1);
}

// Stack of a search thread. A node keeps two fixed move lists (4 KiB) in
// its frame and a line can run to height 255 through main-search and
// quiescence frames and singular re-searches; this leaves room for that
// worst case, also in sanitizer builds.
constexpr size_t SEARCH_STACK_BYTES = size_t(16) << 20;

// A named thread with a chosen stack size. `failed` is set when the body
// ends by an exception; it is read after the join.
struct Worker {
  pthread_t id{};
  bool started = false;
  bool failed = false;
  std::function<void()> body;
};

void* run_worker(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  try {
    w->body();
  } catch (...) {
    w->failed = true;
  }
  return nullptr;
}

bool start_worker(Worker& w, const std::string& name) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, SEARCH_STACK_BYTES);
  int rc = pthread_create(&w.id, &attr, run_worker, &w);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_setname_np(w.id, name.c_str());
  w.started = true;
  return true;
}

// A context for GLOB.context. Contexts are never freed (a search may still
// run while the process exits); this list, itself never destroyed, keeps
// them reachable after the static records have been torn down.
context::Context* lasting_context() {
  static std::vector<context::Context*>* const all = new std::vector<context::Context*>();
  all->push_back(new context::Context());
  return all->back();
}

// Outcome of one aspiration step.
struct Step {
  bool aborted;
  int16_t score;
  unsigned low_fails, high_fails;
};

// One iteration step at the root with a window centred on the last score,
// widened on the failing side until the score lies inside it. `stop` is the
// caller's abort test, asked after every root search.
template <class StopTest>
Step aspirate(State& state, context::Context& ctx, int16_t score, unsigned step, double w0, StopTest stop) {
  const int width = aspiration_width(score, step, w0);
  int low_width = width, high_width = width;
  unsigned low_fails = 0, high_fails = 0;
  for (;;) {
    int alpha = low_fails >= 2 ? -32767 : std::max(score - low_width, -32767);
    int beta = high_fails >= 2 ? 32767 : std::min(score + high_width, 32767);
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

// Node counts over the contexts of the running search.
struct Counts {
  uint64_t main = 0, quies = 0, leaf = 0, tbhits = 0;
  uint64_t total() const { return main + quies; }
};

Counts count_nodes() {
  Counts c;
  size_t n = std::min<size_t>(global::num_threads(), global::GLOB.context.size());
  for (size_t i = 0; i < n; i++) {
    const context::Context& ctx = *global::GLOB.context[i];
    c.main += ctx.main_nodes();
    c.quies += ctx.resolving_nodes();
    c.leaf += context::peek(ctx.r_nodes_at_length[0]);
    c.tbhits += context::peek(ctx.tb_hits);
  }
  return c;
}

uint64_t round_count(double x) { return x > 0 ? uint64_t(std::llround(std::min(x, 9.2e18))) : 0; }

// Appends the pieces in order (chains of operator+ on strings trip a false
// -Wrestrict warning in GCC 12).
template <class... Parts>
void append(std::string& s, const Parts&... parts) {
  (s.append(parts), ...);
}

std::string info_line(unsigned step, unsigned seldepth, const Counts& c, double elapsed, int16_t score,
                      const context::Line& line) {
  using std::to_string;
  const uint64_t nodes = c.total(), nps = elapsed > 0 ? round_count(double(nodes) / elapsed) : 0;
  std::string s = "info depth ";
  append(s, to_string(step), " seldepth ", to_string(seldepth), " nodes ", to_string(nodes), " tbhits ",
         to_string(c.tbhits), " time ", to_string(round_count(elapsed * 1000.0)), " nps ", to_string(nps),
         " score ", score::format_uci_score(score));
  if (!line.empty()) {
    s.append(" multipv 1 pv");
    for (const Move& m : line) append(s, " ", m.algebraic());
  }
  s.append("\n");
  return s;
}

bool same_line(const context::Line& a, const context::Line& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The terminal's line for one completed step; `replace` erases the
// previous one first.
std::string progress_line(bool replace, unsigned step, const Step& r, double elapsed, const Counts& c,
                          int16_t score, const State& root, const context::Line& line) {
  std::string s = replace ? "\x1b[A\x1b[K" : "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3u ", step);
  append(s, buf, "\x1b[2m", std::to_string(r.low_fails), "/", std::to_string(r.high_fails), "\x1b[22m ",
         formats::format_time(elapsed), " \x1b[2m", formats::format_node_compact(c.total()), "\x1b[22m");
  if (global::syzygy_enabled()) append(s, " \x1b[2m", formats::format_node_compact(c.tbhits), "\x1b[22m");
  const int16_t white_view = root.turn == White ? score : int16_t(-score);
  std::snprintf(buf, sizeof buf, " \x1b[1m%6s\x1b[22m", score::format_score(white_view).c_str());
  s.append(buf);
  State scratch = root.clone_empty();
  for (const Move& m : line) {
    append(s, " ", m.in_context(scratch));
    scratch.apply(m);
  }
  s.append("\n");
  return s;
}

std::string summary(unsigned completed, const context::Context& ctx0, const Counts& c, double elapsed,
                    size_t threads) {
  const uint64_t total = c.total();
  std::string s;
  char buf[160];
  std::snprintf(buf, sizeof buf, "  depth %u/%u/%u\n", completed, ctx0.main_reach(), ctx0.resolving_reach());
  s.append(buf);
  auto share = [&](const char* what, uint64_t n) {
    std::snprintf(buf, sizeof buf, "   \x1b[2m%snode %s %2.0f%%\x1b[22m\n", formats::format_node(n).c_str(),
                  what, double(n) * 100.0 / double(total));
    s.append(buf);
  };
  share("main", c.main);
  share("leaf", c.leaf);
  share("extn", c.quies - c.leaf);
  const double rate = double(total) / elapsed;
  append(s, "   ", formats::format_node(total), "node\n");
  append(s, "   ", formats::format_node(round_count(rate)), "node/s\n");
  if (threads > 1) append(s, "   ", formats::format_node(round_count(rate / double(threads))), "nps/th\n");
  append(s, " ", formats::format_time(elapsed), elapsed < 60 ? " seconds\n" : " elapsed\n");
  return s;
}

// The stop rule from step 4 on; true ends the deepening loop.
bool out_of_time(double (&ratios)[4], double& prev_end, double elapsed, const limits::Limits& limits,
                 unsigned stability) {
  if (prev_end > 0) {
    std::copy_backward(ratios, ratios + 3, ratios + 4);
    ratios[0] = elapsed / prev_end;
  }
  double estimate = next_step_end(ratios, elapsed);
  if (limits.cutoff && estimate > *limits.cutoff && stability > 1) return true;
  double target = *limits.target;
  if (estimate - target > target - elapsed) return true;
  prev_end = elapsed;
  return false;
}

}  // namespace

int16_t aspiration_width(int16_t score, unsigned step, double w0) {
  double tight = std::min(0.25 * std::abs(int(score)) + 25.0, 100.0);
  double width = tight + (w0 - tight) * std::exp2(-0.25 * (double(step) - 1.0));
  return int16_t(std::clamp(width, -32768.0, 32767.0));
}

double support_window(size_t id) { return 250.0 + 62.5 * double(id % 4 + 1); }

double next_step_end(const double (&ratios)[4], double elapsed) {
  double mean = (ratios[0] + ratios[1] + ratios[2] + ratios[3]) * 0.25;
  int outlier = 3;
  for (int i = 2; i >= 0; i--)
    if (std::abs(ratios[i] - mean) > std::abs(ratios[outlier] - mean)) outlier = i;
  double product = 1.0;
  for (int i = 0; i < 4; i++)
    if (i != outlier) product *= ratios[i];
  return elapsed * std::cbrt(product);
}

void best_move(std::shared_ptr<util::Parker> supervisor, int proc, State state, History history,
               limits::Limits limits) {
  (void)proc;  // threads are left to the scheduler
  context::Context& ctx = *global::GLOB.context[0];

  // 1-2. Fresh context, the quiescence value as the first score, the clock.
  ctx.reset();
  ctx.set_history(history);
  prepare(state);
  double ratios[4] = {1.5, 1.5, 1.5, 1.5};
  Move best = Move::null(), prev_best = Move::null();
  int16_t score = resolve::resolving_search(state, 0, 0, -32767, 32767, ctx);
  const Clock::time_point t0 = Clock::now();
  unsigned completed = 0, stability = 0;
  double prev_end = 0;
  bool repeat = false;

  // 3. Deepen.
  for (unsigned step = 1; step <= limits.depth; step++) {
    const context::Line prev_line = ctx.pv[0];
    const int16_t prev_score = score;

    Step r = aspirate(state, ctx, score, step, 250.0, [&] { return global::abort() && step > 4; });
    if (r.aborted) break;
    score = r.score;

    const context::Line& line = ctx.pv[0];
    if (!line.empty()) best = line[0];
    completed = step;
    const double elapsed = seconds_since(t0);
    stability = movetype::fast_eq(best, prev_best) ? stability + 1 : 1;
    prev_best = best;

    const Counts c = count_nodes();
    if (util::isatty(2)) {
      emit(stderr, progress_line(repeat, step, r, elapsed, c, score, state, line));
      repeat = score == prev_score && same_line(line, prev_line);
    }
    if (protocol_output()) emit(stdout, info_line(step, ctx.resolving_reach(), c, elapsed, score, line));

    if (step >= 4 && global::abort()) break;
    if (step >= 4 && limits.target && out_of_time(ratios, prev_end, elapsed, limits, stability)) break;
  }

  // 4. Summary and answer. Abort is raised before "bestmove" is written, so
  // that a client who has read it finds the search winding down.
  if (util::isatty(2))
    emit(stderr, summary(completed, ctx, count_nodes(), seconds_since(t0), global::num_threads()));
  const bool stopped = global::abort();
  if (!stopped) global::set_abort(true);
  if (protocol_output()) {
    std::string answer = "bestmove ";
    append(answer, best.algebraic(), "\n");
    emit(stdout, answer);
  }
  if (!stopped && supervisor) supervisor->unpark();
}

void support(size_t id, int proc, State state, History history) {
  (void)proc;
  context::Context& ctx = *global::GLOB.context[id];
  ctx.reset();
  ctx.set_history(history);
  prepare(state);
  int16_t score = resolve::resolving_search(state, 0, 0, -32767, 32767, ctx);
  const double w0 = support_window(id);
  for (unsigned step = 1; step <= 192; step++) {
    Step r = aspirate(state, ctx, score, step, w0, [] { return global::abort(); });
    if (r.aborted) return;
    score = r.score;
  }
}

void supervise(State state, History history, limits::Limits limits, size_t threads, util::Affinity affinity,
               std::shared_ptr<util::Parker> parker) {
  // Searching is cleared on every way out.
  struct ClearSearching {
    ~ClearSearching() { global::set_searching(false); }
  } clear_searching;

  std::vector<std::unique_ptr<Worker>> workers;
  try {
    // 1-3. Thread count, start time, contexts, abort cleared.
    global::set_num_threads(threads);
    const Clock::time_point t0 = Clock::now();
    while (global::GLOB.context.size() < threads) global::GLOB.context.push_back(lasting_context());
    global::set_abort(false);

    // 4. The search threads; when one cannot be started the others are
    // told to stop.
    for (size_t id = 0; id < threads; id++) {
      auto w = std::make_unique<Worker>();
      int proc = util::assign_proc(affinity, unsigned(id));
      if (id == 0)
        w->body = [=] { best_move(parker, proc, state, history, limits); };
      else
        w->body = [=] { support(id, proc, state, history); };
      std::string name = "search.";
      name.append(std::to_string(id));
      bool ok = start_worker(*w, name);
      workers.push_back(std::move(w));
      if (!ok) {
        std::fputs("unable to start search thread\n", stderr);
        global::set_abort(true);
        break;
      }
    }

    // 5. The hard limit.
    if (limits.cutoff) {
      for (;;) {
        double left = *limits.cutoff - seconds_since(t0);
        if (left <= 0) {
          global::set_abort(true);
          break;
        }
        parker->park_timeout(left);
        if (global::abort()) break;
      }
    }
  } catch (const std::exception&) {
    std::fputs("unable to start search thread\n", stderr);
    global::set_abort(true);
  }

  // 6. Join in order of ids.
  for (const std::unique_ptr<Worker>& w : workers) {
    if (!w->started) continue;
    if (pthread_join(w->id, nullptr) != 0 || w->failed) std::fputs("unable to join search thread\n", stderr);
  }
}

SupervisorHandle start_search(const State& state, const History& history, const limits::Limits& limits,
                              size_t threads, bool pin) {
  (void)pin;  // threads are left to the scheduler on this platform
  global::increment_generation();
  global::set_searching(true);
  SupervisorHandle handle;
  handle.parker = std::make_shared<util::Parker>();
  try {
    handle.thread = std::thread(supervise, state, history, limits, std::max<size_t>(threads, 1),
                                util::AFFINITY, handle.parker);
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    global::set_searching(false);
    return handle;
  }
  pthread_setname_np(handle.thread.native_handle(), "supervisor");
  return handle;
}

void stop_search(const SupervisorHandle& handle) {
  while (global::searching()) {
    global::set_abort(true);
    handle.unpark();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool winding_down() { return global::searching() && global::abort(); }

bool wait_if_ending(double max_seconds) {
  const Clock::time_point t0 = Clock::now();
  while (winding_down() && seconds_since(t0) < max_seconds)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !global::searching();
}

}  // namespace corvane::search
