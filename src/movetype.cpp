#include "movetype.h"

#include "dest.h"
#include "misc.h"
#include "state.h"

namespace corvane {

namespace {

constexpr uint64_t bit(int sq) { return uint64_t(1) << sq; }

// Castling needs the right, empty squares between king and rook, and a king
// path the opponent does not attack; masks are White's, shifted for Black.
constexpr uint64_t KINGSIDE_BETWEEN = 0x60, QUEENSIDE_BETWEEN = 0x0e;
constexpr uint64_t KINGSIDE_PATH = 0x70, QUEENSIDE_PATH = 0x1c;

// Whether the mover may castle on that side now.
bool castle_allowed(const State& state, Color mover, bool kingside) {
  uint8_t right = kingside ? 1 : 2;
  uint64_t between = kingside ? KINGSIDE_BETWEEN : QUEENSIDE_BETWEEN;
  uint64_t path = kingside ? KINGSIDE_PATH : QUEENSIDE_PATH;
  if (mover == Black) {
    right <<= 2;
    between <<= 56;
    path <<= 56;
  }
  uint64_t occ = state.occupancy();
  return (state.rights & right) != 0 && (occ & between) == 0 && (state.attacks_by(!mover, occ) & path) == 0;
}

}  // namespace

uint16_t Move::compress() const {
  uint16_t word = uint16_t(uint8_t(src) | (uint8_t(dst) << 6) | ((promotion & 7) << 12));
  return is_promotion() ? uint16_t(word | 0x8000) : word;
}

Move Move::decompress(const State& state, uint16_t cm) {
  // 1. Squares.
  const int src = cm & 63, dst = (cm >> 6) & 63;
  if (src == dst) return null();

  // 2. A piece of the side to move that does not land on its own piece.
  const Piece piece = state.squares[src];
  if (piece::is_null(piece) || piece::color(piece) != state.turn) return null();
  const Color mover = state.turn;
  const Piece target = state.squares[dst];
  const bool enemy = !piece::is_null(target);
  if (enemy && piece::color(target) == mover) return null();

  const Kind kind = piece::kind(piece);
  const bool white = mover == White;
  const uint64_t occ = state.occupancy();
  const uint64_t pawn_reach = misc::pawn_attacks(mover, bit(src));
  const bool last_rank = white ? dst >= 56 : dst < 8;
  Move m{int8_t(src), int8_t(dst), piece, Piece(0), enemy ? target : Piece(0), Manoeuvre, 0, 0};

  // 3. Promotions.
  if (cm & 0x8000) {
    if (kind != Pawn || !last_rank) return null();
    if (!enemy && dst - src == (white ? 8 : -8)) {
      m.movetype = Promotion;
    } else if (enemy && (pawn_reach & bit(dst)) != 0) {
      m.movetype = PromotionByCapture;
    } else {
      return null();
    }
    // A word naming a promotion to a king or pawn is no move of any position.
    const int promoted = (cm >> 12) & 7;
    if (promoted < Queen || promoted > Knight) return null();
    m.promotion = mover + Kind(promoted);
    return m;
  }

  // 4. Other moves by the mover's kind.
  if (kind == Pawn) {
    if (dst >= 56 || dst < 8) return null();
    const int step = white ? 8 : -8;
    if (enemy) {
      if ((pawn_reach & bit(dst)) == 0) return null();
      m.movetype = PawnCapture;
    } else if (dst == src + step) {
      m.movetype = PawnManoeuvre;
    } else if (dst == state.enpass && (pawn_reach & bit(dst)) != 0) {
      m.movetype = CaptureEnPassant;
      m.captured = !mover + Pawn;
    } else {
      const bool second_rank = white ? src < 16 : src > 47;
      if (!second_rank || !piece::is_null(state.squares[src + step]) || dst != src + 2 * step) return null();
      m.movetype = PawnManoeuvre;
    }
    return m;
  }
  if (kind == King && (dst - src == 2 || src - dst == 2)) {
    if (!castle_allowed(state, mover, dst > src)) return null();
    m.movetype = Castle;
    return m;
  }
  if ((misc::piece_destinations(kind, unsigned(src), occ) & bit(dst)) == 0) return null();
  m.movetype = enemy ? Capture : Manoeuvre;
  return m;
}

}  // namespace corvane
