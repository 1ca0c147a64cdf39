/*
 * Maintains the working data of a search: position history, move-ordering tables, move lines and
 * node counters. Clearing is split in two: reset_search handles the tables and lines, reset_stats
 * the counters, and neither touches state_history, which reset empties and set_history refills.
 */
#include "context.h"

#include <algorithm>
#include <cstring>

namespace corvane::context {

namespace {

// Room for a whole search path behind the game history.
constexpr size_t PATH_ROOM = HEIGHTS + 16;

void zero_counters(uint64_t (&counters)[HEIGHTS]) {
  for (uint64_t& c : counters) poke(c, 0);
}

uint64_t sum(const uint64_t (&counters)[HEIGHTS]) {
  uint64_t total = 0;
  for (const uint64_t& c : counters) total += peek(c);
  return total;
}

unsigned reach(const uint64_t (&counters)[HEIGHTS]) {
  // Scans from the top, so the result is one past the greatest index with a nonzero count, even if
  // lower ones are zero.
  for (size_t h = HEIGHTS; h-- > 0;)
    if (peek(counters[h]) != 0) return unsigned(h) + 1;
  return 1;
}

}  // namespace

void Line::push_front(const Move& m) {
  // A full line loses its last move, so len never grows past HEIGHTS here.
  size_t keep = std::min<size_t>(len, HEIGHTS - 1);
  std::memmove(moves + 1, moves, keep * sizeof(Move));
  moves[0] = m;
  len = uint16_t(keep + 1);
}

void swap_lines(Line& a, Line& b) {
  size_t n = std::max(a.len, b.len);
  std::swap_ranges(a.moves, a.moves + n, b.moves);
  std::swap(a.len, b.len);
}

Context::Context() {
  reset_search();
  reset_stats();
}

void Context::reset() {
  state_history.clear();
  reset_search();
  reset_stats();
}

void Context::reset_search() {
  std::memset(gainful, 0, sizeof gainful);
  std::memset(null, 0, sizeof null);
  std::fill(&killer_table[0][0], &killer_table[0][0] + HEIGHTS * 2, Move::null());
  std::fill(exclude, exclude + HEIGHTS, Move::null());
  std::memset(history_table, 0, sizeof history_table);
  nominal = 0;
  for (Line& line : pv) line.clear();
}

void Context::reset_stats() {
  zero_counters(m_nodes_at_height);
  zero_counters(r_nodes_at_height);
  zero_counters(r_nodes_at_length);
  poke(tb_hits, 0);
}

void Context::set_history(const History& history) {
  state_history.reserve(history.size() + PATH_ROOM);
  state_history.assign(history.begin(), history.end());
}

int8_t Context::lookup_history(Piece piece, unsigned dst, unsigned height) const {
  int w = int(std::min(height, 32u));
  const int16_t* pair = history_table[piece & 15][dst];
  // The weights add up to 32 and update_history keeps entries within 32000 either way, so the
  // result is at most 125 in size and fits int8_t. At height 8 the pair 16000, -8000 gives (16000
  // * 24 - 8000 * 8) / 8192 = 39.
  return int8_t((pair[0] * (32 - w) + pair[1] * w) / 8192);
}

void Context::update_history(Piece piece, unsigned dst, unsigned height, bool cutoff) {
  int g = int(std::min(height, 32u));
  int16_t* pair = history_table[piece & 15][dst];
  // Each change is split by the same weights: at height 8 the first entry moves by 24 and the
  // second by 8; from height 32 on only the second moves.
  if (cutoff) {
    pair[0] = int16_t(std::min(pair[0] + (32 - g), 32000));
    pair[1] = int16_t(std::min(pair[1] + g, 32000));
  } else {
    pair[0] = int16_t(std::max(pair[0] - (32 - g), -32000));
    pair[1] = int16_t(std::max(pair[1] - g, -32000));
  }
}

uint64_t Context::main_nodes() const { return sum(m_nodes_at_height); }
uint64_t Context::resolving_nodes() const { return sum(r_nodes_at_height); }
unsigned Context::main_reach() const { return reach(m_nodes_at_height); }
unsigned Context::resolving_reach() const { return reach(r_nodes_at_height); }

}  // namespace corvane::context
