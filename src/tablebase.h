#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "movetype.h"

namespace corvane {
struct State;
}

namespace corvane::tablebase {

// Exact results of every king-and-one-man-against-king position, built at
// start-up and read-only afterwards.
//
// Index [kind][attacking king][third man][defending king][side to move]:
// kind 0 queen .. 4 pawn (piece kind - 1); squares are normalised so that the
// attacker plays up the board as White (XOR 56 when the attacker is Black)
// with its king on files a-d (XOR 7 otherwise); the attacking king is stored
// as sq2idx (0..31); side to move 0 = attacker, 1 = defender.
//
// Entry: top two bits the class, low six bits (dtm) the plies to mate.
//   0x00 no position (men on one square, kings adjacent, side not to move
//        in check); 0x40 draw; 0x80 + d the side to move is mated in d plies;
//   0xC0 + d the side to move mates in d plies.
inline constexpr size_t KIND_COUNT = 5;
extern uint8_t MiniTb[KIND_COUNT][32][64][64][2];

inline constexpr uint8_t CLASS_NONE = 0x00;
inline constexpr uint8_t CLASS_DRAW = 0x40;
inline constexpr uint8_t CLASS_LOST = 0x80;
inline constexpr uint8_t CLASS_WON = 0xC0;

constexpr size_t sq2idx(unsigned sq) { return (sq >> 3) * 4 + (sq & 3); }
constexpr uint8_t tb_class(uint8_t entry) { return entry & 0xC0; }
constexpr uint8_t dtm(uint8_t entry) { return entry & 63; }
constexpr bool drawn(uint8_t entry) { return tb_class(entry) == CLASS_DRAW; }

void build_3man();
void build_3man_subtable(size_t x);
// Score of a position with exactly three men, side to move's view.
int16_t probe_3man(const State& state, int16_t height);
// Score at the root and a best line (three men only); score::NO_SCORE and no
// line when the fifty-move counter may draw the table's mate.
std::pair<int16_t, std::vector<Move>> probe_tb_line(State& state);

}  // namespace corvane::tablebase
