/*
 * Generates legal moves for the side to move and answers attack queries on a position.
 * Generator::run works in a fixed order, since each step reads masks set by earlier ones:
 * check-giving squares and discoveries, king moves, checkers, pins, the evasion mask, then the
 * other pieces. Captures and promotions go to the early list, quiet moves to the late one, where
 * the selectivity filters them. Each move also records whether it gives check: 1 for a direct
 * check, 2 for a discovered one, 3 for both, and 4 for any check by an en-passant capture.
 */
#include <bit>
#include <cstddef>
#include <cstring>

#include "state.h"

namespace corvane {
namespace {

using movegen::Selectivity;

constexpr uint64_t bit(unsigned sq) { return uint64_t(1) << sq; }
inline unsigned lsb(uint64_t b) { return unsigned(std::countr_zero(b)); }
// False for the empty set too, so a line with no blocker is never taken for a pin or a discovery.
inline bool single(uint64_t b) { return b != 0 && (b & (b - 1)) == 0; }

// A move record as one word, bytes in field order, so that the generator
// writes each move with one store rather than eight.
static_assert(std::endian::native == std::endian::little);
// The shifts in make_move rely on these offsets; reordering the fields of Move must stop the build
// here.
static_assert(offsetof(Move, dst) == 1 && offsetof(Move, piece) == 2 && offsetof(Move, promotion) == 3 &&
              offsetof(Move, captured) == 4 && offsetof(Move, movetype) == 5 &&
              offsetof(Move, givescheck) == 6 && offsetof(Move, score) == 7);
// The top byte, the score, stays zero. A move from square 1 to square 18 has 0x1201 as its low two
// bytes.
constexpr uint64_t make_move(unsigned src, unsigned dst, Piece piece, Piece promotion, Piece captured,
                             MoveType type, unsigned givescheck) {
  return uint64_t(src) | uint64_t(dst) << 8 | uint64_t(piece) << 16 | uint64_t(promotion) << 24 |
         uint64_t(captured) << 32 | uint64_t(type) << 40 | uint64_t(givescheck) << 48;
}

// Does not test for space: the list must have room for the record.
inline void put(Move*& list, uint64_t move) {
  std::memcpy(list, &move, sizeof move);
  ++list;
}

// Whether colour `by` attacks `sq` with occupancy `occ`, its pawns taken to be
// `pawns` (the en-passant trial moves and removes pawns on a scratch copy).
inline bool attacked(const uint64_t* boards, Color by, unsigned sq, uint64_t occ, uint64_t pawns) {
  // Looks outwards from sq: a piece attacks sq if the same kind of piece on sq would reach it.
  // Pawns are the exception, as their attacks have a direction, hence the other colour's pattern.
  const uint64_t queens = boards[by + Queen];
  return ((dest::rook_destinations(occ, sq) & (queens | boards[by + Rook])) |
          (dest::bishop_destinations(occ, sq) & (queens | boards[by + Bishop])) |
          (dest::knight_destinations(sq) & boards[by + Knight]) | (misc::pawn_attacks(!by, bit(sq)) & pawns) |
          (dest::king_destinations(sq) & boards[by + King])) != 0;
}

template <Kind K>
inline uint64_t attacks_of(unsigned sq, uint64_t occ) {
  if constexpr (K == Queen) return dest::queen_destinations(occ, sq);
  if constexpr (K == Rook) return dest::rook_destinations(occ, sq);
  if constexpr (K == Bishop) return dest::bishop_destinations(occ, sq);
  if constexpr (K == Knight) return dest::knight_destinations(sq);
  if constexpr (K == King) return dest::king_destinations(sq);
}

// One call of the generator. The two write pointers stay in registers and are
// written back to the lists at the end.
template <Selectivity SEL>
struct Generator {
  const State& s;
  Move* early;
  Move* late;
  Color me, op;
  uint64_t mine, theirs, occ;
  unsigned k, ko;  // player's king, opponent's king
  // Indexed by Kind: the squares from which a piece of that kind would check the opponent's king
  // under the present occupancy.
  uint64_t vantage[6];
  uint64_t disc;     // single blockers between a player's slider and ko
  uint64_t evasion;  // destinations that answer a single check
  // Own pieces pinned to the king. Their moves come from pinned_moves, so piece_moves and
  // pawn_moves skip them; otherwise they would be listed twice or leave the pin line.
  uint64_t pinned;
  // Squares the opponent attacks once the player's king is lifted off the board; set by king_moves
  // and read again by castling.
  uint64_t danger;

  // Writing starts behind the entries already in the lists, so a placeholder put there by the
  // caller survives.
  Generator(const State& state, MoveList& e, MoveList& l)
      : s(state),
        early(e.moves + e.len),
        late(l.moves + l.len),
        me(state.turn),
        op(!state.turn),
        mine(state.sides[me]),
        theirs(state.sides[op]),
        occ(mine | theirs),
        k(state.king_square(me)),
        ko(state.king_square(op)),
        vantage{},
        disc(0),
        evasion(~uint64_t(0)),
        pinned(0),
        danger(0) {}

  void quiet(uint64_t move) {
    if constexpr (SEL == movegen::Everything) {
      put(late, move);
    } else if constexpr (SEL == movegen::ActiveOnly) {
      // The record is stored in any case, but the pointer advances only for a check, so the next
      // move overwrites a rejected one without a branch. A rejected record can remain just beyond
      // the final length, and needs room there.
      std::memcpy(late, &move, sizeof move);
      late += (move >> 48 & 0xff) != 0;  // the gives-check byte
    }
  }

  // A piece on sq that leaves this line uncovers a check (all squares when
  // the piece blocks nothing).
  uint64_t disc_line(unsigned sq) const { return (disc >> sq & 1) ? span::LINE_THRU[sq][ko] : ~uint64_t(0); }
  // With a knight on e4 between its own rook on e1 and the king on e8, the line is the e-file:
  // each knight move leaves it and yields 2, while a pawn push from e4 to e5 stays on it and
  // yields 0.
  static unsigned off_line(uint64_t line, unsigned dst) { return (line >> dst & 1) ? 0 : 2; }
  unsigned direct(Kind kind, unsigned dst) const { return unsigned(vantage[kind] >> dst & 1); }

  unsigned forward(unsigned sq) const { return me == White ? sq + 8 : sq - 8; }
  bool on_second_rank(unsigned sq) const { return me == White ? sq < 16 : sq >= 48; }
  bool on_last_rank(unsigned sq) const { return me == White ? sq >= 56 : sq < 8; }

  // Four promotions in the order queen, rook, bishop, knight. The direct bit
  // is computed with the pawn's source square emptied: a promoted slider may
  // attack back through it.
  void promotions(unsigned src, unsigned dst, Piece captured, MoveType type, uint64_t line) {
    const uint64_t o = occ & ~bit(src);
    const unsigned d = off_line(line, dst);
    // vantage cannot serve here, as it was built with the pawn in place. With a king on e6 and a
    // pawn going from e7 to e8, the rook rays from e6 stop at e7, yet the new queen does give
    // check down the file.
    const unsigned r = unsigned(dest::rook_destinations(o, dst) >> ko & 1);
    const unsigned b = unsigned(dest::bishop_destinations(o, dst) >> ko & 1);
    const unsigned n = unsigned(dest::knight_destinations(dst) >> ko & 1);
    const Piece pawn = me + Pawn;
    put(early, make_move(src, dst, pawn, me + Queen, captured, type, (r | b) | d));
    put(early, make_move(src, dst, pawn, me + Rook, captured, type, r | d));
    put(early, make_move(src, dst, pawn, me + Bishop, captured, type, b | d));
    put(early, make_move(src, dst, pawn, me + Knight, captured, type, n | d));
  }

  // Shared with pinned_moves, so a pinned pawn that takes its pinner on the last rank promotes as
  // well.
  void pawn_capture(unsigned src, unsigned dst, uint64_t line) {
    const Piece captured = s.squares[dst];
    if (on_last_rank(dst)) {
      promotions(src, dst, captured, PromotionByCapture, line);
    } else {
      put(early, make_move(src, dst, me + Pawn, Piece(0), captured, PawnCapture,
                           direct(Pawn, dst) | off_line(line, dst)));
    }
  }

  void pawn_push(unsigned src, unsigned dst, uint64_t line) {
    quiet(make_move(src, dst, me + Pawn, Piece(0), Piece(0), PawnManoeuvre,
                    direct(Pawn, dst) | off_line(line, dst)));
  }

  void compute_discoveries() {
    // Rays on an empty board pick out the sliders aligned with the opponent's king, whatever
    // stands between.
    const uint64_t rays_r = dest::rook_destinations(0, ko), rays_b = dest::bishop_destinations(0, ko);
    disc = 0;
    for (uint64_t b = s.boards[me + Queen] & (rays_r | rays_b); b; b &= b - 1) {
      const uint64_t x = span::LINE_SPAN[ko][lsb(b)] & occ;
      // Two blockers uncover nothing when one of them leaves. An enemy piece may get into the set
      // as well, without effect, because disc is only consulted for the player's own pieces.
      if (single(x)) disc |= x;
    }
    for (uint64_t b = s.boards[me + Rook] & rays_r; b; b &= b - 1) {
      const uint64_t x = span::CRUX_SPAN[ko][lsb(b)] & occ;
      if (single(x)) disc |= x;
    }
    for (uint64_t b = s.boards[me + Bishop] & rays_b; b; b &= b - 1) {
      const uint64_t x = span::SALT_SPAN[ko][lsb(b)] & occ;
      if (single(x)) disc |= x;
    }
  }

  void king_moves() {
    uint64_t dsts = dest::king_destinations(k) & ~mine;
    danger = 0;
    // Castling is not misled by the zero left in danger: it needs the square beside the king to be
    // empty, and then dsts is not empty.
    if (dsts == 0) return;
    // The king is removed so that sliders see through it. A king on e4 checked by a rook on e8 may
    // not step back to e3, which its own body would otherwise seem to shield. The set also covers
    // the opponent's defended pieces, which rules out capturing them.
    danger = s.attacks_by(op, occ ^ bit(k));
    dsts &= ~danger;
    const uint64_t line = disc_line(k);
    const Piece king = me + King;
    for (uint64_t b = dsts & theirs; b; b &= b - 1) {
      const unsigned d = lsb(b);
      put(early, make_move(k, d, king, Piece(0), s.squares[d], Capture, off_line(line, d)));
    }
    for (uint64_t b = dsts & ~occ; b; b &= b - 1) {
      const unsigned d = lsb(b);
      quiet(make_move(k, d, king, Piece(0), Piece(0), Manoeuvre, off_line(line, d)));
    }
  }

  // Moves of a piece pinned on p by `pinner`; every square of `between` lies
  // on the pin line.
  void pinned_moves(unsigned p, unsigned pinner, uint64_t between) {
    const Piece pc = s.squares[p];
    const Kind kind = piece::kind(pc);
    const uint64_t line = disc_line(p);
    if (kind == Pawn) {
      // Pinned along a file, a pawn may only push; along a diagonal, it may only take the pinner;
      // along a rank, neither branch yields a move. En passant is left to en_passant.
      if (((p ^ pinner) & 7) == 0) {
        const unsigned a = forward(p);
        // A pawn one step from the last rank never gets past this test: either the king or the
        // pinner is ahead of it on the file, and can only be on the next square. The pushes below
        // therefore need no promotion case.
        if (occ >> a & 1) return;
        pawn_push(p, a, line);
        const unsigned a2 = forward(a);
        if (on_second_rank(p) && !(occ >> a2 & 1)) pawn_push(p, a2, line);
      } else if (misc::pawn_attacks(me, bit(p)) >> pinner & 1) {
        pawn_capture(p, pinner, line);
      }
      return;
    }
    const uint64_t dsts = misc::piece_destinations(kind, p, occ);
    // One test serves all destinations: the pin line and the discovery line either coincide or
    // meet only at p, so the pinner and the squares between give the same answer.
    const unsigned d = off_line(line, pinner);
    if (dsts >> pinner & 1)
      put(early, make_move(p, pinner, pc, Piece(0), s.squares[pinner], Capture, direct(kind, pinner) | d));
    for (uint64_t b = dsts & between; b; b &= b - 1) {
      const unsigned t = lsb(b);
      quiet(make_move(p, t, pc, Piece(0), Piece(0), Manoeuvre, direct(kind, t) | d));
    }
  }

  // The span table must match the kind of pinner, so that a rook does not pin along a diagonal.
  // With `generate` false the pieces are still marked: in check, a pinned piece cannot capture or
  // block the checker without leaving its pin line.
  void scan_pins(uint64_t pinners, const uint64_t (*spans)[64], bool generate) {
    for (; pinners; pinners &= pinners - 1) {
      const unsigned pinner = lsb(pinners);
      const uint64_t between = spans[k][pinner];
      const uint64_t x = between & occ;
      // A lone enemy piece on the line is no pin.
      if (!single(x) || !(x & mine)) continue;
      pinned |= x;
      if (generate) pinned_moves(lsb(x), pinner, between);
    }
  }

  template <Kind K>
  void piece_moves() {
    const Piece pc = me + K;
    // The evasion mask has every bit set when there is no check, so the same code serves both
    // cases.
    const uint64_t targets = ~mine & evasion;
    for (uint64_t b = s.boards[pc] & ~pinned; b; b &= b - 1) {
      const unsigned src = lsb(b);
      const uint64_t dsts = attacks_of<K>(src, occ) & targets;
      const uint64_t line = disc_line(src);
      for (uint64_t c = dsts & theirs; c; c &= c - 1) {
        const unsigned d = lsb(c);
        put(early, make_move(src, d, pc, Piece(0), s.squares[d], Capture, direct(K, d) | off_line(line, d)));
      }
      for (uint64_t q = dsts & ~occ; q; q &= q - 1) {
        const unsigned d = lsb(q);
        quiet(make_move(src, d, pc, Piece(0), Piece(0), Manoeuvre, direct(K, d) | off_line(line, d)));
      }
    }
  }

  void pawn_moves() {
    for (uint64_t b = s.boards[me + Pawn] & ~pinned; b; b &= b - 1) {
      const unsigned src = lsb(b);
      const uint64_t line = disc_line(src);
      const unsigned a = forward(src);
      if (!(occ >> a & 1)) {
        if (on_last_rank(a)) {
          if (evasion >> a & 1) promotions(src, a, Piece(0), Promotion, line);
        } else {
          if (evasion >> a & 1) pawn_push(src, a, line);
          // Nested under the test of the first square, so a pawn cannot jump over a piece. The
          // evasion mask is applied to each step separately: against a rook on h4 checking a king
          // on a4, e2-e4 blocks while e2-e3 does not.
          const unsigned a2 = forward(a);
          if (on_second_rank(src) && !(occ >> a2 & 1) && (evasion >> a2 & 1)) pawn_push(src, a2, line);
        }
      }
      // Ascending order is towards the a-file first for both colours.
      for (uint64_t c = misc::pawn_attacks(me, bit(src)) & theirs & evasion; c; c &= c - 1)
        pawn_capture(src, lsb(c), line);
    }
  }

  // Tried on a scratch copy of the occupancy: this covers pins along the
  // rank and check evasion at once.
  void en_passant() {
    if (s.enpass < 0) return;
    const unsigned ep = unsigned(s.enpass);
    // The pawns that can capture on ep stand where an enemy pawn on ep would attack.
    const uint64_t candidates = misc::pawn_attacks(op, bit(ep)) & s.boards[me + Pawn];
    if (!candidates) return;
    const unsigned behind = me == White ? ep - 8 : ep + 8;
    const uint64_t their_pawns = s.boards[op + Pawn] & ~bit(behind);
    for (uint64_t b = candidates; b; b &= b - 1) {
      const unsigned src = lsb(b);
      // For e5 takes d6 this empties e5 and d5 and fills d6, the occupancy after the capture.
      const uint64_t o = occ ^ bit(src) ^ bit(ep) ^ bit(behind);
      // Pinned pawns are not masked out of the candidates; this test rejects them if the capture
      // exposes the king.
      if (attacked(s.boards, op, k, o, their_pawns)) continue;
      const uint64_t my_pawns = s.boards[me + Pawn] ^ bit(src) ^ bit(ep);
      // Tests the resulting position as a whole, so a check by the pawn and one uncovered by
      // either vacated square both count.
      const unsigned gc = attacked(s.boards, me, ko, o, my_pawns) ? 4 : 0;
      put(early, make_move(src, ep, me + Pawn, Piece(0), op + Pawn, CaptureEnPassant, gc));
    }
  }

  // The rook's presence is not tested: the rights are cleared whenever a
  // king or a rook corner is touched.
  void castling() {
    const unsigned base = me == White ? 0 : 56;
    const unsigned kbit = me == White ? 1 : 4, qbit = me == White ? 2 : 8;
    // Needed when the king itself masks the rook: with kings on e1 and c1 and a rook on h1,
    // castling brings the rook to f1 with check, which vantage misses because e1 was occupied when
    // it was built.
    const unsigned d = (disc >> (base + 4) & 1) ? 2 : 0;
    const Piece king = me + King;
    if ((s.rights & kbit) && !(occ & (uint64_t(0x60) << base)) && !(danger & (uint64_t(0x70) << base)))
      quiet(make_move(base + 4, base + 6, king, Piece(0), Piece(0), Castle, direct(Rook, base + 5) | d));
    // The b-file square must be empty but may be attacked, since the king does not cross it: 0x0e
    // covers files b to d, 0x1c files c to e.
    if ((s.rights & qbit) && !(occ & (uint64_t(0x0e) << base)) && !(danger & (uint64_t(0x1c) << base)))
      quiet(make_move(base + 4, base + 2, king, Piece(0), Piece(0), Castle, direct(Rook, base + 3) | d));
  }

  void run() {
    // 1. Check-giving sets.
    const uint64_t vr = dest::rook_destinations(occ, ko), vb = dest::bishop_destinations(occ, ko);
    vantage[King] = 0;
    vantage[Queen] = vr | vb;
    vantage[Rook] = vr;
    vantage[Bishop] = vb;
    vantage[Knight] = dest::knight_destinations(ko);
    // The player's pawns check from the squares that an opposing pawn on ko would attack.
    vantage[Pawn] = misc::pawn_attacks(op, bit(ko));
    compute_discoveries();

    // 2. King moves.
    king_moves();

    // 3. Checks; in double check only the king moves.
    const uint64_t checkers = s.attackers(k);
    // Nonzero with two or more checkers. The king moves are already in the lists by now, so
    // returning loses nothing.
    if (checkers & (checkers - 1)) return;
    const bool in_check = checkers != 0;

    // 4. Pins, in the order queen, rook, bishop; pinned pieces move along
    // their line at once unless the king is in check.
    pinned = 0;
    const uint64_t rays_r = dest::rook_destinations(0, k), rays_b = dest::bishop_destinations(0, k);
    scan_pins(s.boards[op + Queen] & (rays_r | rays_b), span::LINE_SPAN, !in_check);
    scan_pins(s.boards[op + Rook] & rays_r, span::CRUX_SPAN, !in_check);
    scan_pins(s.boards[op + Bishop] & rays_b, span::SALT_SPAN, !in_check);

    // 5. Evasion mask: the checker and, for a slider, the squares between.
    evasion = in_check ? checkers | span::LINE_SPAN[k][lsb(checkers)] : ~uint64_t(0);

    // 6.-9.
    piece_moves<Queen>();
    piece_moves<Rook>();
    piece_moves<Bishop>();
    piece_moves<Knight>();
    pawn_moves();
    en_passant();
    if (!in_check) castling();
  }
};

template <Selectivity SEL>
void generate(const State& s, MoveList& early, MoveList& late) {
  Generator<SEL> g(s, early, late);
  g.run();
  // Lengths count from the start of each list and so include the entries that were there before.
  early.len = uint32_t(g.early - early.moves);
  late.len = uint32_t(g.late - late.moves);
}

}  // namespace

// The run-time selectivity picks a template instance once, which spares a test for each quiet
// move. Captures and promotions are generated under every selectivity.
void State::generate_legal_moves(movegen::Selectivity selectivity, MoveList& early, MoveList& late) const {
  switch (selectivity) {
    case movegen::Everything: generate<movegen::Everything>(*this, early, late); break;
    case movegen::ActiveOnly: generate<movegen::ActiveOnly>(*this, early, late); break;
    default: generate<movegen::GainfulOnly>(*this, early, late); break;
  }
}

std::pair<MoveList, MoveList> State::legal_moves() const {
  std::pair<MoveList, MoveList> lists;
  generate<movegen::Everything>(*this, lists.first, lists.second);
  return lists;
}

bool State::in_check(Color c) const {
  return attacked(boards, !c, king_square(c), occupancy(), boards[!c + Pawn]);
}

// `composite` is the occupancy that stops the sliders and need not be the real one. The result
// includes squares held by c's own pieces, and pawn attacks on empty squares.
uint64_t State::attacks_by(Color c, uint64_t composite) const {
  uint64_t out = 0;
  for (uint64_t b = boards[c + King]; b; b &= b - 1) out |= dest::king_destinations(lsb(b));
  for (uint64_t b = boards[c + Queen]; b; b &= b - 1) out |= dest::queen_destinations(composite, lsb(b));
  for (uint64_t b = boards[c + Rook]; b; b &= b - 1) out |= dest::rook_destinations(composite, lsb(b));
  for (uint64_t b = boards[c + Bishop]; b; b &= b - 1) out |= dest::bishop_destinations(composite, lsb(b));
  for (uint64_t b = boards[c + Knight]; b; b &= b - 1) out |= dest::knight_destinations(lsb(b));
  return out | misc::pawn_attacks(c, boards[c + Pawn]);
}

// Finds only pieces of the side not to move, and leaves out its king.
uint64_t State::attackers(unsigned sq) const {
  const Color op = !turn;
  const uint64_t occ = occupancy(), queens = boards[op + Queen];
  return (dest::rook_destinations(occ, sq) & (queens | boards[op + Rook])) |
         (dest::bishop_destinations(occ, sq) & (queens | boards[op + Bishop])) |
         (dest::knight_destinations(sq) & boards[op + Knight]) |
         (misc::pawn_attacks(turn, bit(sq)) & boards[op + Pawn]);
}

}  // namespace corvane
