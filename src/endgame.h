#pragma once
// Scores of endings against a bare king. Each rule grows as the defending
// king nears the edge (or the bishop's corner) and the kings near each
// other, so that the search drives towards the mate; values lie in 389..1018.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "color.h"
#include "score.h"

namespace corvane::endgame {

// Indexed by the defending king's square (a1 = 0); larger towards the centre.
inline constexpr uint16_t EDGE_DIST[64] = {
    0,  21,  42,  63,  64,  45,  26,  7,   //
    23, 84,  105, 126, 127, 108, 89,  30,  //
    46, 107, 168, 189, 190, 171, 112, 53,  //
    69, 130, 191, 252, 253, 194, 135, 76,  //
    72, 133, 194, 255, 256, 197, 138, 79,  //
    55, 116, 177, 198, 199, 180, 121, 62,  //
    38, 99,  120, 141, 142, 123, 104, 45,  //
    21, 42,  63,  84,  85,  66,  47,  28,  //
};

// Indexed by the defending king's square, XOR 7 for a light-squared bishop;
// small in the dark corners a1 and h8.
inline constexpr uint16_t DIAG_DIST[64] = {
    0,   51,  102, 153, 238, 323, 408, 493,  //
    52,  69,  120, 171, 222, 307, 392, 409,  //
    104, 121, 138, 189, 240, 291, 308, 325,  //
    156, 173, 190, 207, 258, 241, 224, 241,  //
    242, 225, 242, 259, 208, 191, 174, 157,  //
    328, 311, 294, 243, 192, 141, 124, 107,  //
    414, 397, 312, 227, 176, 125, 74,  57,   //
    500, 415, 330, 245, 160, 109, 58,  7,    //
};

inline constexpr uint16_t STEP_DIST[8] = {0, 4, 9, 16, 25, 36, 49, 64};
inline constexpr uint16_t MANH_DIST[15] = {0, 2, 5, 8, 11, 15, 19, 23, 28, 33, 38, 44, 50, 57, 64};

inline constexpr uint64_t LIGHT_SQUARES = 0x55aa55aa55aa55aaULL;

// What a rule's value is lifted by on the score scale: a won ending becomes a
// decisive score; bishop and knight, or two bishops, stay ordinary scores,
// where the search's margins still prune.
inline constexpr int WON_OFFSET = score::DECISIVE;
inline constexpr int MINOR_PIECES_OFFSET = 1000;

inline unsigned edge_dist(unsigned sq) { return EDGE_DIST[sq]; }
inline unsigned diag_dist(unsigned sq) { return DIAG_DIST[sq]; }
inline unsigned king_steps(unsigned a, unsigned b) {
  unsigned df = unsigned(std::abs(int(a & 7) - int(b & 7)));
  unsigned dr = unsigned(std::abs(int(a >> 3) - int(b >> 3)));
  return df > dr ? df : dr;
}
inline unsigned step_dist(unsigned a, unsigned b) { return STEP_DIST[king_steps(a, b)]; }
inline unsigned manh_dist(unsigned a, unsigned b) {
  return MANH_DIST[std::abs(int(a & 7) - int(b & 7)) + std::abs(int(a >> 3) - int(b >> 3))];
}

int generic_v_k(unsigned def_king, unsigned atk_king);
// A lone rook or queen on atk_piece.
int kh_v_k(unsigned def_king, unsigned atk_king, unsigned atk_piece);
int kbn_v_k(unsigned def_king, unsigned atk_king, bool light_bishop);
// King and pawn against king: a win value, 0 for a draw the defender reaches
// by taking the pawn, or none when the distance tests do not decide.
std::optional<int16_t> kp_v_k(Color attacker, Color turn, unsigned atk_king, unsigned def_king,
                              unsigned atk_pawn);

}  // namespace corvane::endgame
