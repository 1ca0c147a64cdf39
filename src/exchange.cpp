#include <algorithm>
#include <bit>
#include <cstring>

#include "dest.h"
#include "misc.h"
#include "state.h"

namespace corvane {

namespace {

// Exchange values by kind; the king's is high enough that it never wins an
// exchange it can be recaptured in.
constexpr int16_t EXCHANGE_VALUE[6] = {200, 100, 50, 30, 30, 10};

int16_t value_of(Piece p) { return piece::is_null(p) ? 0 : EXCHANGE_VALUE[piece::kind(p)]; }

// The number of entries of the swap list, entry 0 included.
constexpr int SWAP_ENTRIES = 16;

}  // namespace

int16_t State::analyze_exchange(misc::Op attacker, misc::Op target) const {
  const unsigned tsq = unsigned(target.square);
  const uint64_t tbit = uint64_t(1) << tsq;

  // 1. Working copies without the first attacker.
  uint64_t work[16];
  std::memcpy(work, boards, sizeof(work));
  uint64_t occ = occupancy() & ~(uint64_t(1) << attacker.square);
  work[attacker.piece] &= ~(uint64_t(1) << attacker.square);

  // 2. The first capture.
  int16_t swap[SWAP_ENTRIES];
  swap[0] = 0;
  swap[1] = value_of(target.piece);
  Piece on_target = attacker.piece;
  int n = 1;

  uint64_t diagonal = dest::bishop_destinations(occ, tsq);
  uint64_t straight = dest::rook_destinations(occ, tsq);
  const uint64_t knights = dest::knight_destinations(tsq);
  const uint64_t kings = dest::king_destinations(tsq);
  Color side = !turn;

  // 3. Recaptures by the least valuable attacker, alternating sides, until
  //      one side has none or the swap list is full.
  while (n + 1 < SWAP_ENTRIES) {
    const Piece pawn = side + Pawn, knight = side + Knight, bishop = side + Bishop;
    const Piece rook = side + Rook, queen = side + Queen, king = side + King;
    // Candidates in order of value. A queen is looked for on the diagonals
    // first, then on the lines: its capture re-opens only the ray it left.
    const struct {
      Piece piece;
      uint64_t from;
      bool reopens_diagonal, reopens_straight;
    } order[7] = {
        {pawn, misc::pawn_attacks(!side, tbit), true, false},
        {knight, knights, false, false},
        {bishop, diagonal, true, false},
        {rook, straight, false, true},
        {queen, diagonal, true, false},
        {queen, straight, false, true},
        {king, kings, true, true},
    };
    int chosen = -1;
    uint64_t candidates = 0;
    for (int i = 0; i < 7; ++i) {
      candidates = order[i].from & work[order[i].piece];
      if (candidates != 0) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) break;

    const uint64_t from = candidates & (0 - candidates);
    ++n;
    swap[n] = int16_t(value_of(on_target) - swap[n - 1]);
    occ &= ~from;
    work[order[chosen].piece] &= ~from;
    on_target = order[chosen].piece;
    // Sliders behind the capturer join in (x-rays).
    if (order[chosen].reopens_diagonal) diagonal = dest::bishop_destinations(occ, tsq);
    if (order[chosen].reopens_straight) straight = dest::rook_destinations(occ, tsq);
    side = !side;
  }

  // 4. Each side may stop instead of making its capture.
  int16_t best = swap[n];
  for (int k = n - 1; k >= 1; --k) best = std::min<int16_t>(swap[k], int16_t(-best));
  return best;
}

}  // namespace corvane
