#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "piece.h"

namespace corvane {

struct State;

// Bits: 1 capture, 2 en passant, 4 promotion, 8 castle, 16 pawn move.
enum MoveType : uint8_t {
  Manoeuvre = 0,
  Capture = 1,
  Castle = 8,
  PawnManoeuvre = 16,
  PawnCapture = 17,
  CaptureEnPassant = 19,
  Promotion = 20,
  PromotionByCapture = 21,
};

namespace movetype {
constexpr bool is_capture(MoveType t) { return (t & 1) != 0; }
constexpr bool is_promotion(MoveType t) { return (t & 4) != 0; }
constexpr bool is_gainful(MoveType t) { return (t & 5) != 0; }
constexpr bool is_zeroing(MoveType t) { return (t & 17) != 0; }
}  // namespace movetype

// Eight-byte move record. `promotion` and `captured` are meaningful only when
// the move type says so (code 0 otherwise: a king is never either).
// givescheck: 1 direct, 2 discovered, 4 en passant found checking by trial.
struct Move {
  int8_t src;
  int8_t dst;
  Piece piece;
  Piece promotion;
  Piece captured;
  MoveType movetype;
  uint8_t givescheck;
  int8_t score;

  static constexpr Move null() { return Move{0, 0, Piece(0), Piece(0), Piece(0), Manoeuvre, 0, 0}; }

  constexpr bool is_null() const { return src == dst; }
  constexpr bool is_capture() const { return movetype::is_capture(movetype); }
  constexpr bool is_promotion() const { return movetype::is_promotion(movetype); }
  constexpr bool is_gainful() const { return movetype::is_gainful(movetype); }
  constexpr bool is_zeroing() const { return movetype::is_zeroing(movetype); }
  constexpr bool is_unusual() const { return (movetype & 6) != 0; }
  constexpr bool gives_check() const { return givescheck != 0; }

  // Ignores givescheck and score.
  constexpr bool operator==(const Move& o) const {
    return src == o.src && dst == o.dst && piece == o.piece && promotion == o.promotion &&
           captured == o.captured && movetype == o.movetype;
  }

  // Compressed 16-bit form kept by the transposition table, and its rebuilding.
  uint16_t compress() const;
  static Move decompress(const State& state, uint16_t cm);

  // Long algebraic ("e7e8q", "0000") and short algebraic with context.
  std::string algebraic() const;
  std::string in_context(const State& before) const;
  // Short form without disambiguation, left-aligned to `width`.
  std::string display(int width = 0) const;
};
static_assert(sizeof(Move) == 8);

namespace movetype {
// Compares source, destination, piece and promotion as one word.
inline bool fast_eq(const Move& a, const Move& b) {
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}
}  // namespace movetype

// Fixed-capacity move list: no chess position has more than 218 legal moves,
// so 256 slots never overflow and nothing is allocated on the search path.
struct MoveList {
  static constexpr uint32_t CAPACITY = 256;
  Move moves[CAPACITY];
  uint32_t len;

  MoveList() : len(0) {}
  void push(const Move& m) { moves[len++] = m; }
  void clear() { len = 0; }
  uint32_t size() const { return len; }
  bool empty() const { return len == 0; }
  Move& operator[](uint32_t i) { return moves[i]; }
  const Move& operator[](uint32_t i) const { return moves[i]; }
  Move* begin() { return moves; }
  Move* end() { return moves + len; }
  const Move* begin() const { return moves; }
  const Move* end() const { return moves + len; }
};

}  // namespace corvane
