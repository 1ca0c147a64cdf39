#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cache.h"
#include "context.h"
#include "global.h"
#include "search.h"
#include "state.h"
#include "timelimits.h"

namespace {

using namespace corvane;

// Middlegame positions from common openings; the set and the depth fix the
// node-count signature.
const char* const POSITIONS[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "rnbq1rk1/ppp1bppp/4pn2/3p2B1/2PP4/2N1PN2/PP3PPP/R2QKB1R b KQ - 4 6",
    "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 9",
    "2rq1rk1/pb1nbppp/1p2pn2/2pp4/3P4/1P1BPN2/PBPN1PPP/2RQ1RK1 w - - 0 11",
    "r2q1rk1/1b1nbppp/p2ppn2/1p6/3NP3/1BN1BP2/PPPQ2PP/2KR3R w - - 0 12",
    "r1b2rk1/2q1bppp/p2p1n2/np2p3/3PP3/5N1P/PPB2PP1/RNBQR1K1 w - - 1 13",
    "3r1rk1/pp3ppp/2n1bq2/2pp4/8/2PBPN2/PP3PPP/R2Q1RK1 w - - 0 14",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbqkb1r/pp3ppp/4pn2/2pp4/3P4/2P1PN2/PP3PPP/RNBQKB1R w KQkq - 0 5",
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
};
constexpr uint8_t DEPTH = 12;
constexpr size_t HASH_BYTES = size_t(16) << 20;

struct SetResult {
  uint64_t nodes = 0;
  double seconds = 0;
};

// Searches every position to DEPTH from a fresh table with Persist off; the
// protocol lines go to /dev/null meanwhile.
SetResult search_set(size_t threads) {
  global::enable_prev_gen(false);
  std::fflush(stdout);
  int saved = dup(1), devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  SetResult r;
  for (const char* fen : POSITIONS) {
    cache::initialize_cache(HASH_BYTES);
    Result<State> parsed = State::from_fen(fen);
    if (!parsed) std::abort();
    State s = std::move(parsed.value);
    s.initialize_nnue();
    limits::Limits lim;
    lim.depth = DEPTH;
    auto t0 = std::chrono::steady_clock::now();
    search::SupervisorHandle handle = search::start_search(s, {}, lim, threads, false);
    handle.thread.join();
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t i = 0; i < threads; i++)
      r.nodes += global::GLOB.context[i]->main_nodes() + global::GLOB.context[i]->resolving_nodes();
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(devnull);
  return r;
}

double one_thread_seconds = 0;

// Time to reach DEPTH on every position and nodes per second; with more
// than one thread also the speed-up over one thread in time to depth.
void BM_SearchSet(benchmark::State& st) {
  size_t threads = size_t(st.range(0));
  SetResult r;
  for (auto _ : st) {
    r = search_set(threads);
    st.SetIterationTime(r.seconds);
  }
  st.counters["nodes"] = double(r.nodes);
  st.counters["nps"] = double(r.nodes) / r.seconds;
  if (threads == 1) {
    one_thread_seconds = r.seconds;
    std::printf("search signature: %llu nodes, %.0f nodes/s\n", (unsigned long long)r.nodes,
                double(r.nodes) / r.seconds);
  } else if (one_thread_seconds > 0) {
    st.counters["speedup"] = one_thread_seconds / r.seconds;
  }
}
BENCHMARK(BM_SearchSet)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
