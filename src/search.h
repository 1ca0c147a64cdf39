#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "timelimits.h"
#include "misc.h"
#include "state.h"
#include "util.h"

namespace corvane::context {
struct Context;
}

namespace corvane::search {

// Repetition tests over a history whose last entry is the position on the
// board; a scan stops after the first entry flagged irreversible.
bool threefold(const History& history);
bool twofold(const History& history);

// The running search's supervisor thread and the parker that wakes it.
struct SupervisorHandle {
  std::thread thread;
  std::shared_ptr<util::Parker> parker;

  void unpark() const {
    if (parker) parker->unpark();
  }
};

// Starts the supervisor and returns at once.
SupervisorHandle start_search(const State& state, const History& history, const limits::Limits& limits,
                              size_t threads, bool pin);
// Sets abort and wakes the supervisor in 10 ms steps until searching is clear.
void stop_search(const SupervisorHandle& handle);

int16_t main_search(State& state, uint8_t depth, uint8_t height, int16_t alpha, int16_t beta, bool zerowind,
                    misc::NodeKind expected, context::Context& ctx);

}  // namespace corvane::search
