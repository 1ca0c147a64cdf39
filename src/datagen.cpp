#include "datagen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "context.h"
#include "global.h"
#include "import.h"
#include "quant.h"
#include "rand.h"
#include "resolve.h"
#include "score.h"
#include "search.h"

namespace corvane::datagen {

namespace {

using Clock = std::chrono::steady_clock;
using score::Outcome;

constexpr unsigned MAX_STEPS = 192;
constexpr double FIRST_WIDTH = 250.0;
// Consecutive opening attempts that find nothing new before a run gives up:
// a short walk in a narrow tree, or a length of 0, runs out of openings.
constexpr unsigned MAX_OPENING_ATTEMPTS = 1000;
// The static value must agree with the quiescence value this closely for a
// game position to be recorded.
constexpr int QUIET_AGREEMENT = 6;
constexpr unsigned START_ARRANGEMENTS = 324;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void eprint(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int16_t white_view(Color turn, int16_t s) { return turn == White ? s : int16_t(-s); }

uint64_t search_nodes(const context::Context& ctx) { return ctx.main_nodes() + ctx.resolving_nodes(); }

// The stop rule over seconds or nodes spent: true when the next step is
// expected to overshoot the target by more than it would fall short by
// stopping now.
bool budget_spent(double (&ratios)[4], double& prev, double spent, double target) {
  if (prev > 0) {
    std::copy_backward(ratios, ratios + 3, ratios + 4);
    ratios[0] = spent / prev;
  }
  const double estimate = search::next_step_end(ratios, spent);
  if (estimate - target > target - spent) return true;
  prev = spent;
  return false;
}

// Whether the search stops after `step`. Node counts, unlike the clock, are
// exact from the first step, so a node budget is watched from there on.
bool effort_spent(const Effort& effort, unsigned step, double (&ratios)[4], double& prev, double elapsed,
                  const context::Context& ctx) {
  switch (effort.kind) {
    case Effort::Kind::Depth: return step >= effort.depth;
    case Effort::Kind::Nodes:
      return budget_spent(ratios, prev, double(search_nodes(ctx)), double(effort.nodes));
    case Effort::Kind::Time: return step >= 4 && budget_spent(ratios, prev, elapsed, effort.seconds);
  }
  return true;
}

void report_timeout(const State& state, unsigned step, double clock, int16_t score, const Move& best) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "  step = %u, clock = %.1f\n", step, clock);
  std::string text = "invalid score: search timeout\n  ";
  text.append(state.to_fen()).append("\n").append(buf);
  text.append("  prev score = ").append(score::format_score(score));
  text.append(", best move = ").append(best.in_context(state)).append("\n");
  eprint(text);
}

}  // namespace

std::pair<int16_t, Move> search_score(State& state, context::Context& ctx, int16_t guess,
                                      const Effort& effort) {
  // A fresh search over the game's history; room for a whole path so
  // that the search never grows the history or the accumulator stack.
  global::set_abort(false);
  SEARCH_COUNTER.store(SEARCH_COUNTER.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ctx.reset_search();
  ctx.reset_stats();
  ctx.state_history.reserve(ctx.state_history.size() + context::HEIGHTS + 16);
  if (state.s1.empty()) state.initialize_nnue();
  state.s1.reserve(state.s1.size() + context::HEIGHTS + 1);
  double ratios[4] = {1.5, 1.5, 1.5, 1.5};
  double prev = 0;
  const Clock::time_point t0 = Clock::now();
  Move best = Move::null();
  int16_t score = guess;

  // Deepen until the effort is spent.
  for (unsigned step = 1; step <= MAX_STEPS; step++) {
    // Only a search that the abort actually cut off has no score.
    const search::Step r = search::aspirate(state, ctx, score, step, FIRST_WIDTH, [](int16_t s) {
      return s == score::NO_SCORE && global::abort();
    });
    if (r.aborted) {
      if (std::abs(int(score)) >= 101 && std::abs(int(score)) <= 999)
        report_timeout(state, step, seconds_since(t0), score, best);
      break;
    }
    if (!ctx.pv[0].empty()) best = ctx.pv[0][0];
    score = r.score;
    if (effort_spent(effort, step, ratios, prev, seconds_since(t0), ctx)) break;
  }

  // The root is searched for its move even where the rules draw it.
  if (search::drawn_by_rule(state, ctx.state_history)) score = 0;
  // Anything else running on the table sees the search as over.
  global::set_abort(true);
  return {score, best};
}

std::pair<int16_t, Move> search_score(State& state, context::Context& ctx, int16_t guess, double target) {
  return search_score(state, ctx, guess, Effort::time(target));
}

std::pair<int16_t, Move> approx_time_search(State& state, context::Context& ctx, int16_t guess,
                                            double target) {
  return search_score(state, ctx, guess, target);
}

// --- Watchdog

void watchdog_loop(util::Parker& parker, double period) {
  uint64_t prev = SEARCH_COUNTER.load(std::memory_order_relaxed);
  for (;;) {
    // A wake-up before the period is over only re-checks the counter.
    const Clock::time_point t0 = Clock::now();
    parker.park_timeout(period);
    for (;;) {
      if (SEARCH_COUNTER.load(std::memory_order_relaxed) == WATCHDOG_QUIT) return;
      const double left = period - seconds_since(t0);
      if (left < 1.0) break;
      parker.park_timeout(left);
    }
    const uint64_t now = SEARCH_COUNTER.load(std::memory_order_relaxed);
    if (now == prev) global::set_abort(true);
    prev = now;
  }
}

IoStatus Watchdog::start(double period) {
  SEARCH_COUNTER.store(0, std::memory_order_relaxed);
  try {
    thread = std::thread(watchdog_loop, std::ref(parker), period);
  } catch (const std::system_error&) {
    return IoError::other("unable to start the watchdog thread");
  }
  return {};
}

void Watchdog::stop() {
  if (!thread.joinable()) return;
  SEARCH_COUNTER.store(WATCHDOG_QUIT, std::memory_order_relaxed);
  parker.unpark();
  thread.join();
}

// --- Openings

Result<OpeningPlan> plan_openings(const OpeningParams& args) {
  // ln(target) divides below: a target of 1 or less, or not a number,
  // leaves the length undefined.
  if (!(std::isfinite(args.branch_target) && args.branch_target > 1.0))
    return Result<OpeningPlan>::fail("branching target must be a finite number greater than 1");
  if (args.num_procs == 0) return Result<OpeningPlan>::fail("number of processes must be at least 1");
  const double conversion = args.gen_moves ? MOVES_CONVERSION : POSITIONS_CONVERSION;
  const double num_games = double(args.total_todo) / conversion;
  double space = num_games * (args.num_procs >= 2 ? 8.0 : 1.0);
  if (args.rand_startpos) space /= START_ARRANGEMENTS;
  // At most one opening per start position gives no walk, and a factor of
  // 1^inf or 0^inf that says nothing of the branching target.
  if (!(space > 1.0))
    return Result<OpeningPlan>::fail(
        "size of dataset too small: it asks for at most one opening per start position");
  // Both logarithms are positive: the length is finite and not negative.
  const double length = std::round(std::log(space) / std::log(args.branch_target));
  OpeningPlan plan;
  plan.length = length >= 0 ? uint8_t(std::min(length, 255.0)) : 0;
  plan.branching_factor = std::pow(space, 1.0 / double(plan.length));
  plan.num_todo = args.total_todo / args.num_procs + (args.total_todo % args.num_procs != 0);
  return Result<OpeningPlan>::ok(plan);
}

uint32_t choice_width(double branching_factor, uint32_t viable) {
  // The sampler already has unit variance: no further scaling.
  const double m = std::round(branching_factor + rand::triangular_f64());
  const uint32_t width = m >= 1.0 ? uint32_t(std::min(m, double(MoveList::CAPACITY))) : 1;
  return std::min(width, viable);
}

std::pair<int16_t, Move> Searcher::search(State& state, int16_t guess) {
  std::pair<int16_t, Move> r = search_score(state, ctx, guess, effort);
  searches++;
  nodes += search_nodes(ctx);
  return r;
}

int16_t Searcher::quiescence(State& state) {
  return resolve::resolving_search(state, 0, 0, -score::INFINITE, score::INFINITE, ctx);
}

void move_tokens(Searcher& searcher, State& state, std::vector<import::MoveToken>& tokens) {
  context::Context& ctx = searcher.ctx;
  tokens.clear();
  const Color mover = state.turn;
  auto [early, late] = state.legal_moves();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (m.is_promotion() && piece::kind(m.promotion) != Queen) continue;
      const SavedMetadata saved = state.save();
      state.apply(m);
      ctx.state_history.emplace_back(state.key, m.is_zeroing());
      const int16_t q = searcher.quiescence(state);
      const int16_t s = searcher.search(state, q).first;
      tokens.push_back({import::move_code(m, mover), white_view(state.turn, s)});
      ctx.state_history.pop_back();
      state.undo(m);
      state.restore(saved);
    }
  }
}

int16_t score_leaf(Searcher& searcher, resolve::Leaf& leaf) {
  searcher.ctx.state_history.assign(1, {leaf.first.key, true});
  const int16_t s = searcher.search(leaf.first, leaf.second).first;
  // The search made room for a whole path of accumulators; a game keeps
  // hundreds of leaves until it is written.
  leaf.first.s1 = std::vector<Accumulator>();
  return s;
}

namespace {

// One run's games: the constants, the opening set and the searches.
struct Run {
  const OpeningParams& args;
  const OpeningPlan& plan;
  const SelfplayParams& params;
  const State& initial;
  Searcher& searcher;
  context::Context& ctx;
  util::SetU64 openings;
};

// Every legal move, captures and promotions first.
MoveList all_moves(const State& state) {
  auto [early, late] = state.legal_moves();
  for (const Move& m : late) early.push(m);
  return early;
}

// The moves that keep the quiescence score within the viable band, each
// keyed in its ordering byte by half the mover's score.
MoveList viable_moves(Run& run, State& s) {
  MoveList viable;
  for (Move m : all_moves(s)) {
    const SavedMetadata saved = s.save();
    s.apply(m);
    const int q = run.searcher.quiescence(s);
    s.undo(m);
    s.restore(saved);
    if (std::abs(q) > run.params.viable_score) continue;
    m.score = int8_t(std::clamp((-q) >> 1, -128, 127));
    viable.push(m);
  }
  return viable;
}

// A random walk of the plan's length; false when it met a position with no
// viable move.
bool random_walk(Run& run, State& s) {
  for (unsigned ply = 0; ply < run.plan.length; ply++) {
    MoveList moves = viable_moves(run, s);
    if (moves.empty()) return false;
    const uint32_t n = choice_width(run.plan.branching_factor, moves.size());
    for (uint32_t i = 0; i < n; i++) {
      uint32_t top = i;
      for (uint32_t j = i + 1; j < moves.size(); j++)
        if (moves[j].score > moves[top].score) top = j;
      std::swap(moves[i], moves[top]);
    }
    s.apply(moves[rand::next_u32() % n]);
  }
  return true;
}

// A position not yet in the opening set, or nothing when the attempts run out.
std::optional<State> find_opening(Run& run) {
  for (unsigned attempt = 0; attempt < MAX_OPENING_ATTEMPTS; attempt++) {
    run.ctx.reset();
    State s = run.args.rand_startpos ? State::new324(rand::next_u32() % START_ARRANGEMENTS)
                                     : run.initial.clone_empty();
    s.initialize_nnue();
    s.s1.reserve(run.plan.length + context::HEIGHTS + 2);
    if (!random_walk(run, s)) continue;
    if (s.key != 0 && run.openings.insert(s.key)) {
      s.truncate();
      return s;
    }
  }
  return std::nullopt;
}

// --- Games

}  // namespace

std::optional<Outcome> GameRules::after_move(const State& state, const History& history, int16_t s, int16_t w,
                                             const SelfplayParams& p) {
  if (state.dfz > 100 || search::threefold(history)) return Outcome::Draw;
  plies++;
  quiet = std::abs(int(s)) > p.draw_score ? 0 : quiet + 1;
  resigning = std::abs(int(s)) > p.rsgn_score ? resigning + 1 : 0;
  if (quiet >= p.draw_len && plies >= p.draw_onset) return Outcome::Draw;
  if (resigning >= p.rsgn_len) return w >= 0 ? Outcome::White : Outcome::Black;
  return std::nullopt;
}

namespace {

// Makes the chosen move and records it in the game history.
void play(context::Context& ctx, State& state, const Move& m) {
  state.apply(m);
  state.truncate();
  ctx.state_history.emplace_back(state.key, m.is_zeroing());
}

// A game in positions mode: its recorded positions and then its new
// quiescence leaves, as lines appended to `out`. Returns the lines.
uint64_t positions_game(Run& run, State state, std::string& out) {
  const SelfplayParams& p = run.params;
  context::Context& ctx = run.ctx;
  ctx.state_history.clear();
  std::vector<MiniState> kept;
  std::vector<resolve::Leaf> leaves;
  std::unordered_set<uint64_t> written;
  GameRules rules;
  Outcome result = Outcome::Draw;
  for (;;) {
    global::increment_generation();
    const int16_t q =
        resolve::resolving_search_leaves(state, 0, 0, -score::INFINITE, score::INFINITE, ctx, leaves);
    const auto [s, best] = run.searcher.search(state, q);
    const int16_t w = white_view(state.turn, s);
    if (best.is_null()) {
      if (s == -score::MATE) result = state.turn == White ? Outcome::Black : Outcome::White;
      break;
    }
    if (std::abs(int(s)) <= p.max_score &&
        std::abs(int(quant::to_centipawns(state.evaluate())) - int(q)) < QUIET_AGREEMENT) {
      if (Result<MiniState> r = MiniState::from(state)) {
        written.insert(state.key);
        r.value.score = w;
        kept.push_back(r.value);
      }
    }
    play(ctx, state, best);
    if (std::optional<Outcome> end = rules.after_move(state, ctx.state_history, s, w, p)) {
      result = *end;
      break;
    }
  }

  uint64_t lines = 0;
  for (MiniState& r : kept) {
    r.set_outcome(result);
    import::append_positions_line(out, r);
    lines++;
  }
  for (resolve::Leaf& leaf : leaves) {
    if (!written.insert(leaf.first.key).second) continue;
    const int16_t s = score_leaf(run.searcher, leaf);
    if (std::abs(int(s)) > p.max_score) continue;
    if (Result<MiniState> r = MiniState::from(leaf.first)) {
      r.value.score = white_view(leaf.first.turn, s);
      import::append_positions_line(out, r.value);
      lines++;
    }
  }
  return lines;
}

// A game in moves mode: one line per recorded position. Returns the tokens.
uint64_t moves_game(Run& run, State state, std::string& out) {
  const SelfplayParams& p = run.params;
  context::Context& ctx = run.ctx;
  ctx.state_history.clear();
  std::vector<import::MoveToken> tokens;
  GameRules rules;
  uint64_t samples = 0;
  int16_t prev_w = 0;
  for (;;) {
    global::increment_generation();
    const int16_t q = run.searcher.quiescence(state);
    const auto [s, best] = run.searcher.search(state, q);
    const int16_t w = white_view(state.turn, s);
    if (s == -score::MATE || best.is_null()) break;
    if (std::abs(int(prev_w)) <= p.max_score) {
      if (Result<MiniState> r = MiniState::from(state)) {
        move_tokens(run.searcher, state, tokens);
        r.value.score = w;
        import::append_moves_line(out, r.value, tokens);
        samples += tokens.size();
      }
    }
    prev_w = w;
    play(ctx, state, best);
    if (rules.after_move(state, ctx.state_history, s, w, p)) break;
  }
  return samples;
}

}  // namespace

Generated generate_training_data(const std::string& path, const OpeningParams& args, const State& initial,
                                 uint64_t seed) {
  const SelfplayParams& params = args.gen_moves ? MOVES_PARAMS : POSITIONS_PARAMS;
  return generate_training_data(path, args, initial, seed, Effort::time(params.search_time));
}

Generated generate_training_data(const std::string& path, const OpeningParams& args, const State& initial,
                                 uint64_t seed, const Effort& effort) {
  Generated out;
  // Records and the program's own lines never share one stream.
  if (const int stream = util::standard_stream_of(path)) {
    out.refusal = stream == 1 ? "output file is the program's standard output"
                              : "output file is the program's standard error";
    return out;
  }
  // The plan, shown to a person, and its refusals.
  Result<OpeningPlan> planned = plan_openings(args);
  if (!planned) {
    out.refusal = planned.error;
    return out;
  }
  const OpeningPlan& plan = planned.value;
  if (util::isatty(2)) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "  Opening length:   %u\n  Branching factor: %.1f\n",
                  unsigned(plan.length), plan.branching_factor);
    eprint(buf);
  }
  if (!(plan.branching_factor >= 3.0)) {
    out.refusal = "branching factor must be at least 3.0";
    return out;
  }

  // Generator, file, watchdog.
  rand::init_rand(seed);
  import::AppendFile file;
  if (IoStatus e = file.open(path, args.gen_moves ? import::FileMode::Moves : import::FileMode::Positions)) {
    out.error = std::move(e);
    return out;
  }
  Watchdog watchdog;
  if (IoStatus e = watchdog.start()) {
    out.error = std::move(e);
    return out;
  }

  // Games until the quota is met, each written in one piece.
  auto ctx = std::make_unique<context::Context>();
  Searcher searcher{*ctx, effort};
  Run run{args, plan, args.gen_moves ? MOVES_PARAMS : POSITIONS_PARAMS, initial, searcher, *ctx, {}};
  std::string text;
  while (out.samples < plan.num_todo) {
    std::optional<State> opening = find_opening(run);
    if (!opening) {
      if (util::isatty(2)) eprint("note: no new opening found; stopping early\n");
      break;
    }
    text.clear();
    const uint64_t samples = args.gen_moves ? moves_game(run, std::move(*opening), text)
                                            : positions_game(run, std::move(*opening), text);
    if (IoStatus e = file.write(text)) {
      out.error = std::move(e);
      break;
    }
    out.games++;
    out.samples += samples;
  }
  watchdog.stop();
  out.searches = searcher.searches;
  out.nodes = searcher.nodes;
  return out;
}

}  // namespace corvane::datagen
