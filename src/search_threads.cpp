#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "context.h"
#include "global.h"
#include "resolve.h"
#include "score.h"
#include "search.h"
#include "search_internal.h"

namespace corvane::search {

namespace {

// The clock's step-time estimate decides from this iteration step on; the
// first steps are too short to predict from.
constexpr unsigned TIME_RULE_STEP = 4;
// The step-time ratio assumed before any has been measured.
constexpr double FIRST_RATIO = 1.5;
// Iteration steps of a support thread, at most; an abort ends it sooner.
constexpr unsigned SUPPORT_STEPS = 192;
// Until "search.0" has searched this long and this many nodes, a stop or
// the hard limit only aborts, so that the first iteration steps, which an
// abort does not end, still complete; after that the search is halted. In
// ordinary positions those steps take a few milliseconds, in some seconds;
// the node floor keeps a slow or loaded machine from halting them early.
constexpr double FIRST_STEPS_SECONDS = 0.01;
constexpr uint64_t FIRST_STEPS_NODES = 4096;
// How often the supervisor looks at the time and the count meanwhile.
constexpr double FIRST_STEPS_POLL_SECONDS = 0.001;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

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
// ends by an exception; it is read after the join. A worker with `wake`
// ("search.0", whose end is the search's) sets abort, marks itself `done`
// and wakes the supervisor when it ends, however it ends.
struct Worker {
  pthread_t id{};
  bool started = false;
  bool failed = false;
  std::function<void()> body;
  std::shared_ptr<util::Parker> wake;
  std::atomic<bool> done{false};
};

void* run_worker(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  try {
    w->body();
  } catch (...) {
    w->failed = true;
  }
  if (w->wake) {
    global::set_abort(true);
    w->done.store(true, std::memory_order_release);
    w->wake->unpark();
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

// The history a search works from ends with the root's key. A caller's
// history that does not (none given, or none since the set-up) gets the root
// appended as its own set-up entry, flagged so that nothing older is compared.
History rooted(const History& history, const State& root) {
  History h = history;
  if (h.empty() || h.back().first != root.key) h.emplace_back(root.key, true);
  return h;
}

// The time rule of a search with a target; true ends the deepening loop.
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

// Parks until abort is set: by a stop, by "search.0" at its end, by a
// thread that could not start, or here at the hard limit. Each of the
// others wakes the supervisor after setting it.
void wait_for_abort(const limits::Limits& limits, Clock::time_point t0, util::Parker& parker) {
  while (!global::abort()) {
    if (!limits.cutoff) {
      parker.park();
      continue;
    }
    const double left = *limits.cutoff - seconds_since(t0);
    if (left <= 0) {
      global::set_abort(true);
      return;
    }
    parker.park_timeout(left);
  }
}

// Raises the halt once "search.0" (`main`, null when it never started) has
// answered, or has had FIRST_STEPS_SECONDS since the start `t0` and
// FIRST_STEPS_NODES nodes. A halt ends every step but the kept ones at
// once; the helpers are halted too, their work being of no further use.
void halt_after_first_steps(const Worker* main, Clock::time_point t0, util::Parker& parker) {
  const context::Context& ctx0 = *global::GLOB.context[0];
  auto first_steps_had = [&] {
    return seconds_since(t0) >= FIRST_STEPS_SECONDS &&
           ctx0.main_nodes() + ctx0.resolving_nodes() >= FIRST_STEPS_NODES;
  };
  while (main && !main->done.load(std::memory_order_acquire) && !first_steps_had())
    parker.park_timeout(FIRST_STEPS_POLL_SECONDS);
  global::set_halt(true);
}

}  // namespace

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
               limits::Limits limits, Clock::time_point t0) {
  (void)proc;  // threads are left to the scheduler
  context::Context& ctx = *global::GLOB.context[0];

  // Fresh context, the quiescence value as the first score.
  ctx.reset();
  ctx.set_history(history);
  prepare(state);
  double ratios[4] = {FIRST_RATIO, FIRST_RATIO, FIRST_RATIO, FIRST_RATIO};
  Move best = Move::null(), prev_best = Move::null();
  int16_t score = resolve::resolving_search(state, 0, 0, -score::INFINITE, score::INFINITE, ctx);
  // A root that the rules draw is searched for its move; its score shows as 0.
  const bool drawn = drawn_by_rule(state, ctx.state_history);
  unsigned completed = 0, stability = 0;
  double prev_end = 0;
  bool repeat = false;

  // Deepen.
  for (unsigned step = 1; step <= limits.depth; step++) {
    const context::Line prev_line = ctx.pv[0];
    const int16_t prev_score = score;

    // A halt ends every step but the kept ones, an abort only the later ones.
    Step r = aspirate(state, ctx, score, step, MAIN_WINDOW, [&](int16_t) {
      return (global::halt() && step > resolve::KEPT_STEPS) || (global::abort() && step > SURE_STEPS);
    });
    if (r.aborted) break;
    score = r.score;
    const int16_t shown = drawn ? int16_t(0) : score;

    const context::Line& line = ctx.pv[0];
    if (!line.empty()) best = line[0];
    completed = step;
    const double elapsed = seconds_since(t0);
    stability = movetype::fast_eq(best, prev_best) ? stability + 1 : 1;
    prev_best = best;

    const Counts c = count_nodes();
    if (util::isatty(2)) {
      emit(stderr, progress_line(repeat, step, r, elapsed, c, shown, state, line));
      repeat = score == prev_score && same_line(line, prev_line);
    }
    if (protocol_output()) emit(stdout, info_line(step, ctx.resolving_reach(), c, elapsed, shown, line));

    if (step >= SURE_STEPS && global::abort()) break;
    if (step >= TIME_RULE_STEP && limits.target && out_of_time(ratios, prev_end, elapsed, limits, stability))
      break;
  }

  // Summary and answer. Abort is raised before "bestmove" is written, so
  // that a client who has read it finds the search winding down. The kept
  // steps always complete; a root line that is still empty (none of them
  // found a line) gives way to a legal move.
  if (best.is_null()) best = first_legal_move(state);
  if (util::isatty(2))
    emit(stderr, summary(completed, ctx, count_nodes(), seconds_since(t0), global::num_threads()));
  const bool stopped = global::abort();
  if (!stopped) global::set_abort(true);
  if (protocol_output()) emit(stdout, bestmove_line(best));
  if (!stopped && supervisor) supervisor->unpark();
}

void support(size_t id, int proc, State state, History history) {
  (void)proc;
  context::Context& ctx = *global::GLOB.context[id];
  ctx.reset();
  ctx.set_history(history);
  prepare(state);
  int16_t score = resolve::resolving_search(state, 0, 0, -score::INFINITE, score::INFINITE, ctx);
  const double w0 = support_window(id);
  for (unsigned step = 1; step <= SUPPORT_STEPS; step++) {
    Step r = aspirate(state, ctx, score, step, w0, [](int16_t) { return global::abort(); });
    if (r.aborted) return;
    score = r.score;
  }
}

void supervise(State state, History history, limits::Limits limits, size_t threads, util::Affinity affinity,
               std::shared_ptr<util::Parker> parker, Clock::time_point t0) {
  // Searching is cleared on every way out.
  struct ClearSearching {
    ~ClearSearching() { global::set_searching(false); }
  } clear_searching;

  std::vector<std::unique_ptr<Worker>> workers;
  try {
    // Thread count, contexts, abort cleared. Every context's counters are
    // cleared before any thread starts: "search.0" sums them all from its
    // first report on, and a helper that starts late would otherwise still
    // show the last search's nodes.
    global::set_num_threads(threads);
    // The first steps' grace counts the search's own work, not the wait
    // before it.
    const Clock::time_point began = Clock::now();
    while (global::GLOB.context.size() < threads) global::GLOB.context.push_back(lasting_context());
    for (size_t id = 0; id < threads; id++) global::GLOB.context[id]->reset_stats();
    global::set_halt(false);
    global::set_abort(false);

    // The search threads; when one cannot be started the others are
    // told to stop.
    for (size_t id = 0; id < threads; id++) {
      auto w = std::make_unique<Worker>();
      int proc = util::assign_proc(affinity, unsigned(id));
      if (id == 0) {
        w->body = [=] { best_move(parker, proc, state, history, limits, t0); };
        w->wake = parker;
      } else {
        w->body = [=] { support(id, proc, state, history); };
      }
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

    // The hard limit, a stop or the answer; then the halt.
    wait_for_abort(limits, t0, *parker);
    const Worker* main = workers.empty() || !workers[0]->started ? nullptr : workers[0].get();
    halt_after_first_steps(main, began, *parker);
  } catch (const std::exception&) {
    std::fputs("unable to start search thread\n", stderr);
    global::set_abort(true);
    global::set_halt(true);
  }

  // Join in order of ids; the halt is up, so every thread is ending.
  for (const std::unique_ptr<Worker>& w : workers) {
    if (!w->started) continue;
    if (pthread_join(w->id, nullptr) != 0 || w->failed) std::fputs("unable to join search thread\n", stderr);
  }
  global::set_halt(false);
}

SupervisorHandle start_search(const State& state, const History& history, const limits::Limits& limits,
                              size_t threads, bool pin, Clock::time_point start) {
  (void)pin;  // threads are left to the scheduler on this platform
  global::increment_generation();
  global::set_searching(true);
  SupervisorHandle handle;
  handle.parker = std::make_shared<util::Parker>();
  try {
    handle.thread = std::thread(supervise, state, rooted(history, state), limits,
                                std::max<size_t>(threads, 1), util::AFFINITY, handle.parker, start);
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
