#include "search.h"

namespace corvane::search {

namespace {

// Whether the position on the board (the last entry) occurred at least
// `wanted` times before, scanning back to the newest irreversible entry.
bool repeated(const History& history, int wanted) {
  if (history.size() < 2) return false;
  uint64_t key = history.back().first;
  int seen = 0;
  for (size_t i = history.size() - 1; i-- > 0;) {
    if (history[i].first == key && ++seen == wanted) return true;
    // Nothing older than an irreversible move can repeat; the flagged entry
    // itself is the position that move reached, so it still counts.
    if (history[i].second) break;
  }
  return false;
}

}  // namespace

bool threefold(const History& history) { return repeated(history, 2); }

bool twofold(const History& history) { return repeated(history, 1); }

}  // namespace corvane::search
