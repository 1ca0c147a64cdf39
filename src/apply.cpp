#include <array>

#include "basis.h"
#include "nnue.h"
#include "state.h"

namespace corvane {
namespace {

constexpr uint64_t bit(unsigned sq) { return uint64_t(1) << sq; }

// Rights kept when a piece moves from or to a square: a rook corner loses
// its own right, whatever piece touches it.
constexpr std::array<uint8_t, 64> make_corner_keep() {
  std::array<uint8_t, 64> t{};
  for (auto& r : t) r = 15;
  t[0] = 15 & ~2;   // a1
  t[7] = 15 & ~1;   // h1
  t[56] = 15 & ~8;  // a8
  t[63] = 15 & ~4;  // h8
  return t;
}
constexpr std::array<uint8_t, 64> CORNER_KEEP = make_corner_keep();

// Rights kept when a piece of this code moves: a king gives up both of its side's.
constexpr std::array<uint8_t, 16> make_mover_keep() {
  std::array<uint8_t, 16> t{};
  for (auto& r : t) r = 15;
  t[WhiteKing] = 12;
  t[BlackKing] = 3;
  return t;
}
constexpr std::array<uint8_t, 16> MOVER_KEEP = make_mover_keep();

// Key change of a set of changed rights bits.
const std::array<uint64_t, 16> CASTLE_DELTA = [] {
  std::array<uint64_t, 16> t{};
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned i = 0; i < 4; ++i)
      if (r & (1u << i)) t[r] ^= basis::CASTLE_BASIS[i];
  return t;
}();

inline uint64_t piece_key(Piece p, unsigned sq) { return basis::PIECE_BASIS[p * 64 + sq]; }
inline uint64_t enpass_key(int8_t ep) { return ep >= 0 ? basis::ENPASS_BASIS[ep & 7] : 0; }

// Rook squares of a castling move by the king's destination.
struct RookHop {
  unsigned from, to;
};
inline RookHop rook_hop(unsigned king_dst) {
  switch (king_dst) {
    case 2: return {0, 3};     // c1: a1 -> d1
    case 6: return {7, 5};     // g1: h1 -> f1
    case 58: return {56, 59};  // c8: a8 -> d8
    case 62: return {63, 61};  // g8: h8 -> f8
    default: util::unreachable();
  }
}

// ACC: the accumulator stack is in use and follows every change.
template <bool ACC>
inline void apply_move(State& s, const Move& m) {
  const Color c = s.turn;
  const unsigned src = unsigned(m.src), dst = unsigned(m.dst);
  const uint64_t bs = bit(src), bd = bit(dst);
  const Piece piece = m.piece;
  size_t wk = 0, bk = 0;

  // 1. A new accumulator entry and the king regions before the move.
  if constexpr (ACC) {
    s.s1.push_back(s.s1.back());
    wk = nnue::king_region(s.king_square(White));
    bk = nnue::king_region(s.king_square(Black) ^ 56);
  }
  auto update = [&](Piece p, unsigned sq, bool add) {
    if constexpr (ACC) s.update_s1(wk, bk, p, sq, add);
  };

  // 2. The moving piece.
  uint64_t key = s.key;
  if (m.movetype & 4) {
    const Piece promo = m.promotion;
    s.boards[piece] ^= bs;
    s.sides[c] ^= bs;
    s.squares[src] = Null;
    update(piece, src, false);
    s.boards[promo] ^= bd;
    s.sides[c] ^= bd;
    s.squares[dst] = promo;
    update(promo, dst, true);
    key ^= piece_key(piece, src) ^ piece_key(promo, dst);
  } else {
    s.boards[piece] ^= bs | bd;
    s.sides[c] ^= bs | bd;
    s.squares[src] = Null;
    s.squares[dst] = piece;
    update(piece, src, false);
    update(piece, dst, true);
    key ^= piece_key(piece, src) ^ piece_key(piece, dst);
  }

  // 3. The rook of a castling move, or the captured piece.
  if (m.movetype & 8) {
    const RookHop hop = rook_hop(dst);
    const Piece rook = c + Rook;
    const uint64_t hb = bit(hop.from) | bit(hop.to);
    s.boards[rook] ^= hb;
    s.sides[c] ^= hb;
    s.squares[hop.from] = Null;
    s.squares[hop.to] = rook;
    if (hop.from < hop.to) {  // queenside: corner first
      update(rook, hop.from, false);
      update(rook, hop.to, true);
    } else {
      update(rook, hop.to, true);
      update(rook, hop.from, false);
    }
    key ^= piece_key(rook, hop.from) ^ piece_key(rook, hop.to);
  } else if (m.movetype & 2) {
    const unsigned behind = c == White ? dst - 8 : dst + 8;
    const Piece pawn = m.captured;
    s.boards[pawn] ^= bit(behind);
    s.sides[!c] ^= bit(behind);
    s.squares[behind] = Null;
    update(pawn, behind, false);
    key ^= piece_key(pawn, behind);
  } else if (m.movetype & 1) {
    const Piece captured = m.captured;
    s.boards[captured] ^= bd;
    s.sides[!c] ^= bd;
    update(captured, dst, false);
    key ^= piece_key(captured, dst);
  }

  // 4. A king that changes region rebuilds its side's half.
  if constexpr (ACC) {
    if (piece::kind(piece) == King) {
      const size_t region = nnue::king_region(c == White ? dst : dst ^ 56);
      if (region != (c == White ? wk : bk)) s.reset_s1(c, region);
    }
  }

  // 5. Rights: king moves and rook corners.
  const uint8_t rights = s.rights & MOVER_KEEP[piece] & CORNER_KEEP[src] & CORNER_KEEP[dst];
  key ^= CASTLE_DELTA[s.rights ^ rights];
  s.rights = rights;

  // 6. En-passant square after every double push.
  const int8_t enpass = (m.movetype == PawnManoeuvre && (dst == src + 16 || src == dst + 16))
                            ? int8_t((src + dst) / 2)
                            : int8_t(-1);
  key ^= enpass_key(s.enpass) ^ enpass_key(enpass);
  s.enpass = enpass;

  // 7. Flags and clocks; 8. the side-to-move number.
  s.incheck = m.givescheck != 0;
  s.turn = !c;
  s.ply += 1;
  s.dfz = movetype::is_zeroing(m.movetype) ? 0 : uint16_t(s.dfz + 1);
  s.key = key ^ basis::TURN_BASIS;
}

}  // namespace

void State::apply(const Move& m) {
  if (s1.empty())
    apply_move<false>(*this, m);
  else
    apply_move<true>(*this, m);
}

void State::undo(const Move& m) {
  if (!s1.empty()) s1.pop_back();
  const Color c = !turn;  // the side that made the move
  const unsigned src = unsigned(m.src), dst = unsigned(m.dst);
  const uint64_t bs = bit(src), bd = bit(dst);
  if (m.movetype & 4) {
    boards[m.piece] ^= bs;
    boards[m.promotion] ^= bd;
  } else {
    boards[m.piece] ^= bs | bd;
  }
  squares[src] = m.piece;

  if (m.movetype & 8) {
    const RookHop hop = rook_hop(dst);
    const Piece rook = c + Rook;
    squares[dst] = Null;
    squares[hop.to] = Null;
    squares[hop.from] = rook;
    boards[rook] ^= bit(hop.from) | bit(hop.to);
  } else if (m.movetype & 2) {
    const unsigned behind = c == White ? dst - 8 : dst + 8;
    squares[dst] = Null;
    squares[behind] = m.captured;
    boards[m.captured] ^= bit(behind);
  } else if (m.movetype & 1) {
    boards[m.captured] ^= bd;
    squares[dst] = m.captured;
  } else {
    squares[dst] = Null;
  }
  turn = c;
  ply -= 1;
}

void State::apply_null() {
  key ^= enpass_key(enpass) ^ basis::TURN_BASIS;
  enpass = -1;
  incheck = false;
  turn = !turn;
  dfz += 1;
  ply += 1;
}

void State::undo_null() {
  turn = !turn;
  ply -= 1;
}

// ---- accumulator upkeep
void State::update_s1(size_t wk_rdx, size_t bk_rdx, Piece piece, size_t sq, bool add) {
  (void)wk_rdx;
  (void)bk_rdx;
  (void)piece;
  (void)sq;
  (void)add;
}

void State::reset_s1(Color color, size_t rdx) {
  (void)color;
  (void)rdx;
}
// ---- end accumulator upkeep

}  // namespace corvane
