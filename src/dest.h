#pragma once
#include <cstdint>

namespace corvane::dest {

// Magic-multiplication tables with a fixed slot count per square, filled once
// by generate_tables before any thread starts and read-only afterwards.
extern const uint64_t CRUX_MASK[64];
extern const uint64_t SALT_MASK[64];
extern const uint64_t ROOK_CONST[64];
extern const uint64_t BISHOP_CONST[64];
extern const uint8_t ROOK_SHIFT[64];
extern const uint8_t BISHOP_SHIFT[64];

extern uint64_t ROOK_TABLE[64][4096];
extern uint64_t BISHOP_TABLE[64][512];
extern uint64_t KNIGHT_TABLE[64];
extern uint64_t KING_TABLE[64];

void generate_tables();

inline uint64_t rook_destinations(uint64_t board, unsigned sq) {
  return ROOK_TABLE[sq][((board & CRUX_MASK[sq]) * ROOK_CONST[sq]) >> ROOK_SHIFT[sq]];
}
inline uint64_t bishop_destinations(uint64_t board, unsigned sq) {
  return BISHOP_TABLE[sq][((board & SALT_MASK[sq]) * BISHOP_CONST[sq]) >> BISHOP_SHIFT[sq]];
}
inline uint64_t queen_destinations(uint64_t board, unsigned sq) {
  return rook_destinations(board, sq) | bishop_destinations(board, sq);
}
inline uint64_t knight_destinations(unsigned sq) { return KNIGHT_TABLE[sq]; }
inline uint64_t king_destinations(unsigned sq) { return KING_TABLE[sq]; }

}  // namespace corvane::dest
