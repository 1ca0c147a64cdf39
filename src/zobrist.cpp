/*
 * Recomputes a position's hash key from nothing by XORing one constant for each piece on its
 * square, the side to move, each castling right and the en passant file, and checks the stored key
 * against it.
 */
#include <bit>
#include <cstdio>

#include "basis.h"
#include "state.h"

namespace corvane {

uint64_t State::zobrist() const {
  uint64_t k = turn == Black ? basis::TURN_BASIS : 0;
  for (unsigned code = 0; code < 14; ++code) {
    if ((code & 7) >= 6) continue;
    for (uint64_t b = boards[code]; b != 0; b &= b - 1)
      k ^= basis::PIECE_BASIS[code * 64 + unsigned(std::countr_zero(b))];
  }
  for (unsigned i = 0; i < 4; ++i)
    if (rights & (1u << i)) k ^= basis::CASTLE_BASIS[i];
  // Only the file counts: d6 is square 43, and 43 & 7 gives 3.
  if (enpass >= 0) k ^= basis::ENPASS_BASIS[enpass & 7];
  return k;
}

bool State::verify_zobrist() const {
  uint64_t fresh = zobrist();
  if (key == fresh) return true;
  std::fprintf(stderr,
               "error: key desynchronization\n  self.key       = %016llx\n  self.zobrist() = %016llx\n",
               (unsigned long long)key, (unsigned long long)fresh);
  return false;
}

}  // namespace corvane
