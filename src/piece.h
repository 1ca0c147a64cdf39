#pragma once
#include <cstdint>

#include "color.h"

namespace corvane {

// Piece kind; the low three bits of a piece code.
enum Kind : uint8_t { King = 0, Queen = 1, Rook = 2, Bishop = 3, Knight = 4, Pawn = 5 };

// Piece code: colour * 8 + kind. Codes 6, 7, 14 and 15 hold no piece; tables
// indexed by piece code have sixteen entries and keep those four empty.
enum Piece : uint8_t {
  WhiteKing = 0,
  WhiteQueen = 1,
  WhiteRook = 2,
  WhiteBishop = 3,
  WhiteKnight = 4,
  WhitePawn = 5,
  BlackKing = 8,
  BlackQueen = 9,
  BlackRook = 10,
  BlackBishop = 11,
  BlackKnight = 12,
  BlackPawn = 13,
  Null = 255,
};

constexpr Piece operator+(Color c, Kind k) { return Piece(c * 8 + k); }

namespace piece {

inline constexpr char KIND_UPPER[7] = "KQRBNP";
inline constexpr char KIND_LOWER[7] = "kqrbnp";

constexpr Kind kind(Piece p) { return Kind(p & 7); }
constexpr Color color(Piece p) { return p >= 8 ? Black : White; }
// An empty square is 255; the top bit is enough to recognise it.
constexpr bool is_null(Piece p) { return (p & 0x80) != 0; }
constexpr bool is_ranging(Piece p) {
  Kind k = kind(p);
  return k == Queen || k == Rook || k == Bishop;
}
// FEN letter of a piece code 0-5 or 8-13.
constexpr char abbrev(Piece p) { return color(p) == White ? KIND_UPPER[kind(p)] : KIND_LOWER[kind(p)]; }

}  // namespace piece
}  // namespace corvane
