#pragma once
#include <cstddef>
#include <cstdint>

#include "misc.h"

namespace corvane::cache {

// One 2 MiB block of 131,072 slots of 16 bytes.
struct alignas(2097152) HugePage {
  uint64_t ary[262144];
};

// Unpacked slot. In memory a slot is two words: word 1 packs generation
// (bits 0-15), hint_move (16-31), hint_score (32-47), depth (48-55) and kind
// (56-63); word 0 is key XOR word 1, so a slot torn by two writers fails the
// key check and reads as empty.
struct TableEntry {
  uint64_t key;
  uint16_t generation;
  uint16_t hint_move;
  int16_t hint_score;
  uint8_t depth;
  misc::NodeKind kind;
};

// (Re)creates the table for `size` bytes (at least one page); never while a
// search runs. When the memory cannot be had the old table stays and the
// result is false.
bool initialize_cache(size_t size);
constexpr size_t PAGE_BYTES = 2097152;
constexpr uint64_t SLOTS_PER_PAGE = 131072;
// Pages for a table of `size` bytes: rounded down, at least one.
uint64_t page_count(size_t size);
// Threads that commit a new table: 0 (the caller alone) below four cores,
// else half the cores, at most 16.
unsigned touch_workers(unsigned cores);
// Slot index of a key: the high word of key * n, in 0..n.
uint64_t mul(uint64_t key, uint64_t n);
void table_prefetch(uint64_t key);
TableEntry table_lookup(uint64_t key);
void table_update(const TableEntry& entry);

}  // namespace corvane::cache
