#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cache.h"
#include "global.h"

namespace corvane::cache {
namespace {

using misc::NodeKind;

// With one page (2^17 slots) the slot of a key is its top 17 bits, so keys
// that differ only in the low bits share a slot.
constexpr uint64_t KEY = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t SAME_SLOT_KEY = KEY ^ 1;

void one_page_table() { ASSERT_TRUE(initialize_cache(0)); }

uint64_t* words_of(uint64_t key) {
  uint64_t i = mul(key, global::num_entries());
  return &global::GLOB.cache[i / SLOTS_PER_PAGE].ary[(i % SLOTS_PER_PAGE) * 2];
}

TableEntry entry(uint64_t key, uint16_t gen, uint8_t depth, NodeKind kind, uint16_t move) {
  return TableEntry{key, gen, move, int16_t(-1234), depth, kind};
}

TEST(Cache, PageCountsAndAlignment) {
  struct Case {
    size_t size;
    uint64_t pages;
  } cases[] = {{0, 1}, {1 << 20, 1}, {3 << 20, 1}, {4 << 20, 2}, {64 << 20, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(page_count(c.size), c.pages);
    ASSERT_TRUE(initialize_cache(c.size));
    EXPECT_EQ(global::GLOB.cache_pages, c.pages);
    EXPECT_EQ(global::num_entries(), c.pages * 131072);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(global::GLOB.cache) % (2 << 20), 0u);
  }
}

TEST(Cache, RefusedSizeKeepsTheOldTable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers end the process on an impossible allocation";
#endif
  ASSERT_TRUE(initialize_cache(4 << 20));
  table_update(entry(KEY, 3, 7, NodeKind::PV, 99));
  HugePage* before = global::GLOB.cache;
  EXPECT_FALSE(initialize_cache(SIZE_MAX));
  EXPECT_EQ(global::GLOB.cache, before);
  EXPECT_EQ(global::num_entries(), 2u * 131072);
  EXPECT_EQ(table_lookup(KEY).hint_move, 99);
}

TEST(Cache, TouchWorkers) {
  struct Case {
    unsigned cores, workers;
  } cases[] = {{1, 0}, {3, 0}, {4, 2}, {5, 2}, {8, 4}, {15, 7}, {32, 16}, {64, 16}, {1000, 16}};
  for (const Case& c : cases) EXPECT_EQ(touch_workers(c.cores), c.workers) << c.cores << " cores";
}

TEST(Cache, SlotIndexIsTheHighWordOfTheProduct) {
  EXPECT_EQ(mul(0, 131072), 0u);
  EXPECT_EQ(mul(~0ULL, 131072), 131071u);
  EXPECT_EQ(mul(1ULL << 63, 4194304), 2097152u);
  EXPECT_EQ(mul(0x0123456789abcdefULL, 3 * 131072), 0x0123456789abcdefULL * 3 >> 47);
}

TEST(Cache, StoreAndLookup) {
  one_page_table();
  TableEntry e{KEY, 0xfffe, 0x8abc, -24990, 200, NodeKind::Cut};
  table_update(e);
  TableEntry got = table_lookup(KEY);
  EXPECT_EQ(got.key, KEY);
  EXPECT_EQ(got.generation, 0xfffe);
  EXPECT_EQ(got.hint_move, 0x8abc);
  EXPECT_EQ(got.hint_score, -24990);
  EXPECT_EQ(got.depth, 200);
  EXPECT_EQ(got.kind, NodeKind::Cut);
  // The slot layout: word 1 packs the fields, word 0 is key XOR word 1.
  uint64_t* w = words_of(KEY);
  EXPECT_EQ(w[1], 0x02'C8'9E62'8ABC'FFFEULL);
  EXPECT_EQ(w[0], KEY ^ w[1]);

  // Another position in the same slot reads as empty.
  TableEntry other = table_lookup(SAME_SLOT_KEY);
  EXPECT_EQ(other.key, 0u);
  EXPECT_EQ(other.hint_move, 0);
  EXPECT_EQ(other.kind, NodeKind::Unk);
}

TEST(Cache, TornSlotIsRejected) {
  one_page_table();
  TableEntry a = entry(KEY, 1, 4, NodeKind::All, 111);
  TableEntry b = entry(KEY, 2, 9, NodeKind::PV, 222);
  table_update(a);
  uint64_t a0 = words_of(KEY)[0];
  table_update(b);
  uint64_t b1 = words_of(KEY)[1];
  ASSERT_EQ(table_lookup(KEY).hint_move, 222);
  // Word 0 of one store with word 1 of another, as two racing writers leave it.
  words_of(KEY)[0] = a0;
  words_of(KEY)[1] = b1;
  EXPECT_EQ(table_lookup(KEY).key, 0u);
  EXPECT_EQ(table_lookup(KEY).hint_move, 0);
}

TEST(Cache, ReplacementRule) {
  struct Case {
    const char* what;
    uint16_t old_gen;
    uint8_t old_depth;
    NodeKind old_kind;
    uint16_t new_gen;
    uint8_t new_depth;
    NodeKind new_kind;
    bool replaced;
    uint64_t new_key = KEY;
  } cases[] = {
      {"shallower, same generation", 5, 8, NodeKind::All, 5, 7, NodeKind::PV, false},
      {"deeper, same generation", 5, 8, NodeKind::PV, 5, 9, NodeKind::All, true},
      {"All does not replace Cut", 5, 8, NodeKind::Cut, 5, 8, NodeKind::All, false},
      {"All does not replace PV", 5, 8, NodeKind::PV, 5, 8, NodeKind::All, false},
      {"Cut does not replace PV", 5, 8, NodeKind::PV, 5, 8, NodeKind::Cut, false},
      {"PV replaces Cut", 5, 8, NodeKind::Cut, 5, 8, NodeKind::PV, true},
      {"All replaces All", 5, 8, NodeKind::All, 5, 8, NodeKind::All, true},
      {"other generation, shallower", 5, 30, NodeKind::PV, 6, 1, NodeKind::All, true},
      {"older generation, shallower", 6, 30, NodeKind::PV, 5, 1, NodeKind::All, true},
      {"generation wraps", 0xffff, 30, NodeKind::PV, 0, 1, NodeKind::All, true},
      // Only the stored data is compared, not whose position it belongs to.
      {"other key, shallower", 5, 8, NodeKind::PV, 5, 7, NodeKind::PV, false, SAME_SLOT_KEY},
      {"other key, deeper", 5, 8, NodeKind::PV, 5, 9, NodeKind::PV, true, SAME_SLOT_KEY},
  };
  one_page_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    words_of(KEY)[0] = words_of(KEY)[1] = 0;
    table_update(entry(KEY, c.old_gen, c.old_depth, c.old_kind, 1));
    table_update(entry(c.new_key, c.new_gen, c.new_depth, c.new_kind, 2));
    TableEntry survivor = table_lookup(c.replaced ? c.new_key : KEY);
    EXPECT_EQ(survivor.hint_move, c.replaced ? 2 : 1);
    EXPECT_EQ(survivor.depth, c.replaced ? c.new_depth : c.old_depth);
  }
}

// Racing writers and readers on one slot: a reader sees either nothing or an
// entry whose fields belong to the key it asked for, never a mix.
TEST(Cache, ConcurrentAccessNeverMixesEntries) {
  one_page_table();
  constexpr int WRITERS = 4, ROUNDS = 20000;
  std::atomic<int> mixed{0};
  auto fields_of = [](uint64_t key) { return uint16_t(key * 0x9e37 + 1); };
  std::vector<std::thread> threads;
  for (int t = 0; t < WRITERS; t++) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; r++) {
        uint64_t key = KEY ^ uint64_t((r + t) % 8);
        uint16_t f = fields_of(key);
        // One generation for all writers: two entries then differ exactly when
        // their keys do, in fields far above the key bits that differ, so no
        // mix of their words can pass the key check by coincidence.
        table_update(TableEntry{key, 0, f, int16_t(f), uint8_t(f), NodeKind::PV});
        uint64_t probe = KEY ^ uint64_t((r * 3 + t) % 8);
        TableEntry got = table_lookup(probe);
        if (got.key != 0 && (got.hint_move != fields_of(probe) || uint16_t(got.hint_score) != got.hint_move))
          mixed++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace corvane::cache
