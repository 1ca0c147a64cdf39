#pragma once
#include <cstdint>

#include "color.h"
#include "dest.h"
#include "piece.h"
#include "span.h"
#include "util.h"

namespace corvane::misc {

constexpr uint8_t vmirror(uint8_t sq) { return sq ^ 56; }

// One-step shifts; the masks drop squares that wrapped round the a- or h-file.
constexpr uint64_t shift_nw(uint64_t b) { return (b << 7) & 0x7f7f7f7f7f7f7f00ULL; }
constexpr uint64_t shift_ne(uint64_t b) { return (b << 9) & 0xfefefefefefefe00ULL; }
constexpr uint64_t shift_sw(uint64_t b) { return (b >> 9) & 0x007f7f7f7f7f7f7fULL; }
constexpr uint64_t shift_se(uint64_t b) { return (b >> 7) & 0x00fefefefefefefeULL; }

// Squares attacked by pawns of `c` standing on `b`.
constexpr uint64_t pawn_attacks(Color c, uint64_t b) {
  return c == White ? (shift_nw(b) | shift_ne(b)) : (shift_sw(b) | shift_se(b));
}

// Operand of the static exchange evaluation; piece Null means an empty square.
struct Op {
  int8_t square;
  Piece piece;
};

// Bound type of a table entry, and the node type a parent expects of a child.
enum class NodeKind : uint8_t { Unk = 0, All = 1, Cut = 2, PV = 3 };

inline uint64_t line_span(unsigned a, unsigned b) { return span::LINE_SPAN[a][b]; }
inline uint64_t line_thru(unsigned a, unsigned b) { return span::LINE_THRU[a][b]; }

// Attack set of a king, queen, rook, bishop or knight; a pawn is a
// programming error that ends the thread.
inline uint64_t piece_destinations(Kind kind, unsigned src, uint64_t occupancy) {
  switch (kind) {
    case King: return dest::king_destinations(src);
    case Queen: return dest::queen_destinations(occupancy, src);
    case Rook: return dest::rook_destinations(occupancy, src);
    case Bishop: return dest::bishop_destinations(occupancy, src);
    case Knight: return dest::knight_destinations(src);
    default: util::unreachable();
  }
}

}  // namespace corvane::misc
