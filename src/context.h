#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "movetype.h"
#include "piece.h"
#include "state.h"

namespace corvane::context {

// Per-height arrays have this many entries; the search keeps heights below
// 255 so that a node may use the entry at height + 1.
inline constexpr size_t HEIGHTS = 256;

// A line of moves from one height on, stored in place so that the search
// never allocates for it. len <= HEIGHTS.
struct Line {
  uint16_t len = 0;
  Move moves[HEIGHTS];

  bool empty() const { return len == 0; }
  size_t size() const { return len; }
  void clear() { len = 0; }
  const Move& operator[](size_t i) const { return moves[i]; }
  const Move* begin() const { return moves; }
  const Move* end() const { return moves + len; }
  void push_back(const Move& m) {
    if (len < HEIGHTS) moves[len++] = m;
  }
  // The move goes first; a full line drops its last move.
  void push_front(const Move& m);
};

// Exchanges two lines, copying only the moves in use.
void swap_lines(Line& a, Line& b);

// Relaxed access to a counter that the reporting thread reads while the owner
// writes it; the owner's increment is a plain load, add and store.
inline void bump(uint64_t& counter) {
  std::atomic_ref<uint64_t> c(counter);
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline uint64_t peek(const uint64_t& counter) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(counter)).load(std::memory_order_relaxed);
}
inline void poke(uint64_t& counter, uint64_t v) {
  std::atomic_ref<uint64_t>(counter).store(v, std::memory_order_relaxed);
}

// Scratch state of one search thread, reused across searches.
// - gainful[length]: the quiescence move at that length was a capture or
//   promotion, or was made in check.
// - killer_table[height]: two quiet cut-off moves, [0] the newer.
// - history_table[piece][dst]: {shallow, deep} history scores, each kept
//   within -32000..32000.
// - state_history: the game history followed by the current search path;
//   reserved when a search starts so that pushes do not allocate.
// - null[height]: a null move is being searched from that height.
// - exclude[height]: the move a singular search at that height leaves out;
//   the null move means none.
// - nominal: the iteration step being searched.
// - pv[height]: the principal variation from that height; pv[0] is the root line.
// - node counters by height and by quiescence length, and Syzygy hits: written
//   by the owner only, read by the reporting thread through peek().
// About 550 KB: kept on the heap, never copied during a search.
struct Context {
  bool gainful[HEIGHTS];
  Move killer_table[HEIGHTS][2];
  int16_t history_table[16][64][2];
  History state_history;
  bool null[HEIGHTS];
  Move exclude[HEIGHTS];
  uint8_t nominal;
  Line pv[HEIGHTS];
  uint64_t m_nodes_at_height[HEIGHTS];
  uint64_t r_nodes_at_height[HEIGHTS];
  uint64_t r_nodes_at_length[HEIGHTS];
  uint64_t tb_hits;

  // Every table, flag and counter zero, empty lines and history.
  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Start of a search thread or a data-generation game: everything as new,
  // keeping only the capacity of state_history.
  void reset();
  // Killers, history scores, lines, flags and nominal; keeps state_history
  // and the counters.
  void reset_search();
  // The node counters and tb_hits.
  void reset_stats();
  // state_history := history, with room for a full search path behind it.
  void set_history(const History& history);

  // Ordering score of a quiet move: the shallow value near the root, the
  // deep value from height 32 on; -125..125.
  int8_t lookup_history(Piece piece, unsigned dst, unsigned height) const;
  // One reward (cutoff) or one penalty, weighted by `height` (the caller's
  // remaining depth): 32 - min(h, 32) to the shallow value, min(h, 32) to
  // the deep one.
  void update_history(Piece piece, unsigned dst, unsigned height, bool cutoff);

  // Sums of the node counters, safe to call from any thread.
  uint64_t main_nodes() const;
  uint64_t resolving_nodes() const;
  // 1 + the highest height with a main-search (or quiescence) node; 1 when none.
  unsigned main_reach() const;
  unsigned resolving_reach() const;
};

}  // namespace corvane::context
