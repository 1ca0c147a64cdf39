#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "misc.h"
#include "state.h"
#include "timelimits.h"
#include "util.h"

namespace corvane::context {
struct Context;
}

namespace corvane::search {

// Repetition tests over a history whose last entry is the position on the
// board; a scan stops after the first entry flagged irreversible.
bool threefold(const History& history);
bool twofold(const History& history);

// The first legal move of the position (captures and promotions first), the
// null move when there is none.
Move first_legal_move(const State& state);
// A position with a legal move that the rules already draw: fifty moves
// (100 plies) without a capture or pawn move, or its third occurrence in
// `history` (which ends with it). Such a root is still searched for a move
// to play, and its score is reported as 0.
bool drawn_by_rule(const State& state, const History& history);

// Outcome of one aspiration step.
struct Step {
  bool aborted;
  int16_t score;
  unsigned low_fails, high_fails;
};

// One iteration step at the root with a window centred on the last score,
// widened on the failing side until the score lies inside it; `stop` is
// asked with the root's result after every root search.
Step aspirate(State& state, context::Context& ctx, int16_t score, unsigned step, double w0,
              const std::function<bool(int16_t)>& stop);

// The running search's supervisor thread and the parker that wakes it.
// A handle that still holds a thread detaches it when it is replaced or
// destroyed: the front end keeps only the latest one and never joins it.
struct SupervisorHandle {
  std::thread thread;
  std::shared_ptr<util::Parker> parker;

  SupervisorHandle() = default;
  SupervisorHandle(SupervisorHandle&&) = default;
  SupervisorHandle& operator=(SupervisorHandle&& other) {
    if (this != &other) {
      if (thread.joinable()) thread.detach();
      thread = std::move(other.thread);
      parker = std::move(other.parker);
    }
    return *this;
  }
  ~SupervisorHandle() {
    if (thread.joinable()) thread.detach();
  }

  void unpark() const {
    if (parker) parker->unpark();
  }
};

// The clock of a search: its time limits and the times it reports count
// from one start.
using Clock = std::chrono::steady_clock;

// Starts the supervisor and returns at once. When even the supervisor cannot
// be started, "failed to spawn thread" goes to standard error, searching is
// cleared and the handle holds no thread. `start` is the moment the search
// was asked for (the front end's "go"): the limits and the reported times
// count from it, so that the set-up before the first step is included.
SupervisorHandle start_search(const State& state, const History& history, const limits::Limits& limits,
                              size_t threads, bool pin, Clock::time_point start = Clock::now());
// Sets abort and wakes the supervisor in 10 ms steps until searching is clear.
void stop_search(const SupervisorHandle& handle);

// A search that has been told to end (abort set) but has not yet joined its
// threads and cleared searching. "search.0" sets abort before it writes
// "bestmove", so from the moment a client can read "bestmove" until the
// search is gone this is true; a client's next "go" may arrive in that window.
bool winding_down();
// Waits in 1 ms steps while winding_down(), at most max_seconds; returns
// whether no search is running any more. The front end calls it before it
// refuses a command with "search in progress", so that only a search that is
// still really running is refused.
bool wait_if_ending(double max_seconds);

// Thread bodies. supervise runs the search threads and enforces the cutoff;
// best_move is "search.0" (deepening, reports, "bestmove"); support is
// "search.<id>" for id >= 1 (deepening with wider windows, no output).
void supervise(State state, History history, limits::Limits limits, size_t threads, util::Affinity affinity,
               std::shared_ptr<util::Parker> parker, Clock::time_point start);
void best_move(std::shared_ptr<util::Parker> supervisor, int proc, State state, History history,
               limits::Limits limits, Clock::time_point start);
void support(size_t id, int proc, State state, History history);

// First aspiration half-width of an iteration step: from w0 at step 1 towards
// min(|score| / 4 + 25, 100), truncated. W0 is 250 for "search.0" and
// 250 + 62.5 * (id % 4 + 1) for a support thread.
int16_t aspiration_width(int16_t score, unsigned step, double w0);
double support_window(size_t id);

// The deepening loop's time estimate. ratios[0] is the newest of the last
// four step-time ratios; the expected end of the next step is elapsed times
// the geometric mean of the three ratios left after dropping the one farthest
// from their mean (on ties the older one).
double next_step_end(const double (&ratios)[4], double elapsed);

// Alpha-beta search of one node with `depth` plies left, `height` plies from
// the root; fail-soft; score::NO_SCORE when aborted (honoured from nominal
// depth 5 on) or halted (from nominal depth 2 on; at depth 1 the quiescence
// search settles its nodes instead, so that the first step completes at
// once). A node at height 254 or more answers with the quiescence search.
// The root (height 0) is searched even when the rules draw it, so that it
// has a line.
int16_t main_search(State& state, uint8_t depth, uint8_t height, int16_t alpha, int16_t beta, bool zerowind,
                    misc::NodeKind expected, context::Context& ctx);

}  // namespace corvane::search
