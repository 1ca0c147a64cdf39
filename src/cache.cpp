#include "cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "global.h"
#include "util.h"

namespace corvane::cache {

namespace {

constexpr uint64_t SLOT_MASK = SLOTS_PER_PAGE - 1;
constexpr size_t SMALL_PAGE_BYTES = 4096;

// Slots are raced on by design: every access is a relaxed atomic word, so a
// torn pair is well defined and caught by the key check.
uint64_t load_word(uint64_t& w) { return std::atomic_ref<uint64_t>(w).load(std::memory_order_relaxed); }
void store_word(uint64_t& w, uint64_t v) { std::atomic_ref<uint64_t>(w).store(v, std::memory_order_relaxed); }

uint64_t* slot_of(uint64_t key) {
  uint64_t i = mul(key, global::num_entries());
  return &global::GLOB.cache[i >> 17].ary[(i & SLOT_MASK) * 2];
}

uint64_t pack(const TableEntry& e) {
  return uint64_t(e.generation) | uint64_t(e.hint_move) << 16 | uint64_t(uint16_t(e.hint_score)) << 32 |
         uint64_t(e.depth) << 48 | uint64_t(e.kind) << 56;
}

TableEntry unpack(uint64_t key, uint64_t data) {
  return TableEntry{key,
                    uint16_t(data),
                    uint16_t(data >> 16),
                    int16_t(uint16_t(data >> 32)),
                    uint8_t(data >> 48),
                    misc::NodeKind(uint8_t(data >> 56))};
}

// Commits the pages of a fresh table by writing one byte per 4 KiB page,
// spread over worker threads so that a large table is ready quickly and lands
// in the memory of the touching threads.
void first_touch(unsigned char* base, uint64_t small_pages) {
  unsigned n = touch_workers(util::num_cores());
  if (n == 0) {
    for (uint64_t p = 0; p < small_pages; p++) base[p * SMALL_PAGE_BYTES] = 0;
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (unsigned id = 0; id < n; id++) {
    uint64_t lo = small_pages * id / n, hi = small_pages * (id + 1) / n;
    try {
      workers.emplace_back([=] {
        for (uint64_t p = lo; p < hi; p++) base[p * SMALL_PAGE_BYTES] = 0;
      });
    } catch (const std::system_error&) {
      util::fatal("failed to spawn thread");
    }
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace

uint64_t page_count(size_t size) { return std::max<uint64_t>(size / PAGE_BYTES, 1); }

unsigned touch_workers(unsigned cores) {
  if (cores < 4) return 0;
  return std::min(std::max(cores / 2, 1u), 16u);
}

bool initialize_cache(size_t size) {
  // 1. The page count (pages * PAGE_BYTES never exceeds a size of a page or more).
  uint64_t pages = page_count(size);
  size_t bytes = size_t(pages) * PAGE_BYTES;

  // 2. The new storage, 2 MiB aligned so that it can be backed by large pages.
  // The old table stays in use when the memory cannot be had.
  void* mem = std::aligned_alloc(PAGE_BYTES, bytes);
  if (mem == nullptr) return false;
  madvise(mem, bytes, MADV_HUGEPAGE);

  // 3. Swap it in; the memory is not cleared.
  std::free(global::GLOB.cache);
  global::GLOB.cache = static_cast<HugePage*>(mem);
  global::GLOB.cache_pages = pages;
  global::set_num_entries(pages * SLOTS_PER_PAGE);

  // 4. Commit it.
  first_touch(static_cast<unsigned char*>(mem), pages * (PAGE_BYTES / SMALL_PAGE_BYTES));
  return true;
}

uint64_t mul(uint64_t key, uint64_t n) { return uint64_t((unsigned __int128)key * n >> 64); }

void table_prefetch(uint64_t key) { __builtin_prefetch(slot_of(key), 0, 3); }

TableEntry table_lookup(uint64_t key) {
  uint64_t* s = slot_of(key);
  uint64_t w0 = load_word(s[0]), w1 = load_word(s[1]);
  if ((w0 ^ w1) != key) return TableEntry{};
  return unpack(key, w1);
}

void table_update(const TableEntry& entry) {
  uint64_t* s = slot_of(entry.key);
  uint64_t stored = load_word(s[1]);
  // Within one generation keep the deeper result; at equal depth the higher
  // bound kind (PV > Cut > All) wins and an equal kind is refreshed.
  if (uint16_t(stored) == entry.generation) {
    uint8_t depth = uint8_t(stored >> 48), kind = uint8_t(stored >> 56);
    if (depth > entry.depth || (depth == entry.depth && uint8_t(entry.kind) < kind)) return;
  }
  uint64_t data = pack(entry);
  store_word(s[0], entry.key ^ data);
  store_word(s[1], data);
}

}  // namespace corvane::cache
