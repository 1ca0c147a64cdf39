#pragma once
#include <cstdint>

namespace corvane::basis {

// Zobrist numbers: PIECE_BASIS[code * 64 + square] (zero for the four empty
// codes), ENPASS_BASIS by file, CASTLE_BASIS by rights bit, and the number
// present when Black is to move.
extern const uint64_t PIECE_BASIS[1024];
extern const uint64_t ENPASS_BASIS[8];
extern const uint64_t CASTLE_BASIS[4];
inline constexpr uint64_t TURN_BASIS = 0x3e368a0b9ba37a18ULL;

}  // namespace corvane::basis
