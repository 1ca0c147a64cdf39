#include <array>

#include "basis.h"
#include "nnue.h"
#include "quant.h"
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

// Square of the piece a capture removes: behind the destination for en passant.
inline unsigned captured_square(MoveType type, Color mover, unsigned dst) {
  if (!(type & 2)) return dst;
  return mover == White ? dst - 8 : dst + 8;
}

// ACC: the accumulator stack is in use and follows every change. The board
// work is written with masks rather than branches on the move type: captures
// and promotions are common enough in a search for those branches to be
// mispredicted.
template <bool ACC>
inline void apply_move(State& s, const Move& m) {
  const Color c = s.turn;
  const unsigned src = unsigned(m.src), dst = unsigned(m.dst);
  const uint64_t bs = bit(src), bd = bit(dst);
  const MoveType type = m.movetype;
  const Piece piece = m.piece;
  const Piece placed = (type & 4) ? m.promotion : piece;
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

  // 2. The moving piece leaves src; it, or the piece it promotes to, lands on dst.
  s.boards[piece] ^= bs;
  s.boards[placed] ^= bd;
  s.sides[c] ^= bs | bd;
  s.squares[src] = Null;
  s.squares[dst] = placed;
  update(piece, src, false);
  update(placed, dst, true);
  uint64_t key = s.key ^ piece_key(piece, src) ^ piece_key(placed, dst);

  // 3. The rook of a castling move; the captured piece (none when `captured`
  // is code 0 and the mask empty).
  if (type & 8) {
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
  }
  const unsigned cap_sq = captured_square(type, c, dst);
  const uint64_t cap_bb = (type & 1) ? bit(cap_sq) : 0;
  const Piece captured = m.captured;
  s.boards[captured] ^= cap_bb;
  s.sides[!c] ^= cap_bb;
  s.squares[cap_sq] = (type & 2) ? Null : placed;
  key ^= cap_bb ? piece_key(captured, cap_sq) : 0;
  if constexpr (ACC) {
    if (cap_bb) update(captured, cap_sq, false);
  }

  // 4. A king that changes region rebuilds its side's half.
  if constexpr (ACC) {
    if (piece::kind(piece) == King) {
      const size_t region = nnue::king_region(c == White ? dst : dst ^ 56);
      if (region != (c == White ? wk : bk)) s.reset_s1(c, region);
    }
  }

  // 5. Rights: king moves and rook corners (most positions have none left).
  if (s.rights) {
    const uint8_t rights = s.rights & MOVER_KEEP[piece] & CORNER_KEEP[src] & CORNER_KEEP[dst];
    key ^= CASTLE_DELTA[s.rights ^ rights];
    s.rights = rights;
  }

  // 6. En-passant square after every double push.
  const bool double_push = type == PawnManoeuvre && (dst == src + 16 || src == dst + 16);
  const int8_t enpass = double_push ? int8_t((src + dst) / 2) : int8_t(-1);
  key ^= enpass_key(s.enpass) ^ enpass_key(enpass);
  s.enpass = enpass;

  // 7. Flags and clocks; then the side-to-move number.
  s.incheck = m.givescheck != 0;
  s.turn = !c;
  s.ply += 1;
  s.dfz = movetype::is_zeroing(type) ? 0 : uint16_t(s.dfz + 1);
  s.key = key ^ basis::TURN_BASIS;
}

// Kept out of line so that the plain board path is compiled on its own.
[[gnu::noinline]] void apply_with_accumulators(State& s, const Move& m) { apply_move<true>(s, m); }

}  // namespace

void State::apply(const Move& m) {
  if (s1.empty())
    apply_move<false>(*this, m);
  else
    apply_with_accumulators(*this, m);
}

void State::undo(const Move& m) {
  if (!s1.empty()) s1.pop_back();
  const Color c = !turn;  // the side that made the move
  const unsigned src = unsigned(m.src), dst = unsigned(m.dst);
  const MoveType type = m.movetype;
  const Piece placed = (type & 4) ? m.promotion : m.piece;
  boards[m.piece] ^= bit(src);
  boards[placed] ^= bit(dst);
  squares[src] = m.piece;
  squares[dst] = Null;
  if (type & 8) {
    const RookHop hop = rook_hop(dst);
    const Piece rook = c + Rook;
    squares[hop.to] = Null;
    squares[hop.from] = rook;
    boards[rook] ^= bit(hop.from) | bit(hop.to);
  }
  const unsigned cap_sq = captured_square(type, c, dst);
  boards[m.captured] ^= (type & 1) ? bit(cap_sq) : 0;
  squares[cap_sq] = (type & 1) ? m.captured : Null;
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
// Both perspectives gain or lose the feature of `piece` on `sq`: the row
// depends on the piece's owner, the side index on whether the perspective is
// the owner's, the body on each perspective's king region before the move.
void State::update_s1(size_t wk_rdx, size_t bk_rdx, Piece piece, size_t sq, bool add) {
  Accumulator& top = s1.back();
  const Color owner = piece::color(piece);
  const size_t row = 64 * piece::kind(piece) + (owner == White ? sq : sq ^ 56);
  const int16_t* white = quant::QUANTIZED.rn[wk_rdx].w1[owner == White ? 0 : 1][row];
  const int16_t* black = quant::QUANTIZED.rn[bk_rdx].w1[owner == Black ? 0 : 1][row];
  if (add) {
    quant::simd_incr(top.v[White], white);
    quant::simd_incr(top.v[Black], black);
  } else {
    quant::simd_decr(top.v[White], white);
    quant::simd_decr(top.v[Black], black);
  }
}

// The half of `color` from scratch with body rdx, after its king changed region.
void State::reset_s1(Color color, size_t rdx) { quant::refresh_half(*this, color, rdx, s1.back().v[color]); }
// ---- end accumulator upkeep

}  // namespace corvane
