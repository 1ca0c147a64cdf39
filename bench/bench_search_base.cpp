/*
 * Times the hash table's store, lookup, prefetch and initialization at 64 MiB. The two access
 * benchmarks initialize the table untimed and then cycle through 65536 generated keys, summing
 * what they read so that the lookups are not optimized away.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cache.h"

namespace {

using namespace corvane;

// Keys spread over a 64 MiB table, so most probes miss the processor caches
// as they do in a search.
std::vector<uint64_t> keys(size_t n) {
  std::vector<uint64_t> out(n);
  uint64_t x = 0x243f6a8885a308d3ULL;
  for (uint64_t& k : out) k = x = x * 0xd1342543de82ef95ULL + 0x96830c0d7ad107f9ULL;
  return out;
}

void BM_TableUpdateLookup(benchmark::State& st) {
  cache::initialize_cache(64 << 20);
  std::vector<uint64_t> ks = keys(1 << 16);
  size_t i = 0;
  uint64_t sink = 0;
  for (auto _ : st) {
    // The mask replaces a remainder and needs a power-of-two key count: i = 65536 gives index 0
    // again.
    uint64_t k = ks[i++ & (ks.size() - 1)];
    cache::table_update(
        cache::TableEntry{k, 1, uint16_t(k), int16_t(k >> 16), uint8_t(k >> 32), misc::NodeKind::Cut});
    sink += cache::table_lookup(k ^ (k >> 7)).hint_move;
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_TableUpdateLookup);

// The search's pattern: prefetch first, read later.
void BM_TablePrefetchedLookup(benchmark::State& st) {
  cache::initialize_cache(64 << 20);
  std::vector<uint64_t> ks = keys(1 << 16);
  size_t i = 0;
  uint64_t sink = 0;
  for (auto _ : st) {
    // Prefetches eight keys ahead, so a key's lookup follows its prefetch by eight iterations.
    cache::table_prefetch(ks[(i + 8) & (ks.size() - 1)]);
    sink += cache::table_lookup(ks[i++ & (ks.size() - 1)]).depth;
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_TablePrefetchedLookup);

void BM_InitializeCache64MiB(benchmark::State& st) {
  for (auto _ : st) cache::initialize_cache(64 << 20);
}
BENCHMARK(BM_InitializeCache64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
