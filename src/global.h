#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::cache {
struct HugePage;
}
namespace corvane::context {
struct Context;
}

namespace corvane::global {

// Process-wide search state. Every field is reached through the accessors
// below, each one relaxed load or store (searching: acquire and release);
// cache and context are replaced or grown only while no search runs.
struct alignas(64) Globals {
  // Transposition-table storage: 2 MiB pages, replaced whole by initialize_cache.
  cache::HugePage* cache = nullptr;
  uint64_t cache_pages = 0;
  // One context per search thread, index = thread id; never shrinks. The
  // contexts are never freed: a thread may still run in one while the process
  // exits (plain pointers also let this record be defined without context.h).
  std::vector<context::Context*> context;
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> abort{false};
  // A stop that every node honours at once, the quiescence search included,
  // in all but the first iteration step (whose quiescence nodes settle
  // instead): set by the supervisor once "search.0" has answered, or once
  // abort is set and the first iteration steps have had their few
  // milliseconds.
  std::atomic<bool> halt{false};
  std::atomic<bool> searching{false};
};

struct alignas(64) Configuration {
  std::atomic<uint64_t> num_entries{0};
  std::atomic<uint64_t> num_threads{1};
  std::atomic<bool> use_prev_gen{false};
  std::atomic<bool> use_nnue{false};  // reserved
  std::atomic<bool> use_tb{false};
};

extern Globals GLOB;
extern Configuration CONF;

inline bool abort() { return GLOB.abort.load(std::memory_order_relaxed); }
inline void set_abort(bool v) { GLOB.abort.store(v, std::memory_order_relaxed); }
inline bool halt() { return GLOB.halt.load(std::memory_order_relaxed); }
inline void set_halt(bool v) { GLOB.halt.store(v, std::memory_order_relaxed); }
inline uint64_t generation() { return GLOB.generation.load(std::memory_order_relaxed); }
inline void increment_generation() { GLOB.generation.fetch_add(1, std::memory_order_relaxed); }
// Acquire and release: a search that has cleared `searching` has ended all
// its writes (contexts grown, counters, table) before the front end, having
// read it clear, starts the next one on another thread.
inline bool searching() { return GLOB.searching.load(std::memory_order_acquire); }
inline void set_searching(bool v) { GLOB.searching.store(v, std::memory_order_release); }
inline uint64_t num_entries() { return CONF.num_entries.load(std::memory_order_relaxed); }
inline void set_num_entries(uint64_t v) { CONF.num_entries.store(v, std::memory_order_relaxed); }
inline uint64_t num_threads() { return CONF.num_threads.load(std::memory_order_relaxed); }
inline void set_num_threads(uint64_t v) { CONF.num_threads.store(v, std::memory_order_relaxed); }
inline bool prev_gen_enabled() { return CONF.use_prev_gen.load(std::memory_order_relaxed); }
inline void enable_prev_gen(bool v) { CONF.use_prev_gen.store(v, std::memory_order_relaxed); }
inline bool syzygy_enabled() { return CONF.use_tb.load(std::memory_order_relaxed); }
inline void enable_syzygy(bool v) { CONF.use_tb.store(v, std::memory_order_relaxed); }

}  // namespace corvane::global
