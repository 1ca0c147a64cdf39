/*
 * Scores a position for the side to move. The fifty-move test comes first, so it overrides even a
 * won ending; after it come the rules for endings with a bare king, and the network is asked only
 * when those give no answer. An empty result from endgame() means no rule applies, which differs
 * from a value of 0, a draw.
 */
#include <bit>

#include "endgame.h"
#include "quant.h"
#include "state.h"

namespace corvane {

int16_t State::game_eval() const {
  if (dfz > 99) return 0;  // fifty-move rule
  if (std::optional<int16_t> v = endgame()) return *v;
  return quant::to_centipawns(evaluate());
}

std::optional<int16_t> State::endgame() const {
  // 1. At most one pawn, and one side with its king alone.
  const uint64_t pawns = boards[WhitePawn] | boards[BlackPawn];
  if (std::popcount(pawns) > 1) return std::nullopt;
  const bool white_bare = sides[White] == boards[WhiteKing];
  const bool black_bare = sides[Black] == boards[BlackKing];
  if (!white_bare && !black_bare) return std::nullopt;
  if (white_bare && black_bare) return int16_t(0);

  // 2. The rule values are signed for the side to move.
  const Color atk = white_bare ? Black : White;
  const unsigned d = king_square(!atk), a = king_square(atk);
  // The offset is added before the sign: 300 with an offset of 1000 gives 1300 if the attacker is
  // to move, -1300 if the defender is.
  auto signed_value = [&](int v, int offset) { return int16_t(turn == atk ? v + offset : -(v + offset)); };
  const uint64_t queens = boards[atk + Queen], rooks = boards[atk + Rook];
  const uint64_t bishops = boards[atk + Bishop], knights = boards[atk + Knight];
  const int q = std::popcount(queens), r = std::popcount(rooks);
  const int b = std::popcount(bishops), n = std::popcount(knights);
  const int m = q + r + b + n;

  // 3. One pawn, necessarily the attacker's.
  if (pawns != 0) {
    if (m > 0) return std::nullopt;
    std::optional<int16_t> v = endgame::kp_v_k(atk, turn, a, d, unsigned(std::countr_zero(pawns)));
    // Only a positive value gets offset and sign; an empty or zero result is passed on as it is.
    if (v && *v > 0) return signed_value(*v, endgame::WON_OFFSET);
    return v;
  }
  // 4. No pawns.
  if (m == 1) {
    if (b + n == 1) return int16_t(0);
    return signed_value(endgame::kh_v_k(d, a, unsigned(std::countr_zero(queens | rooks))),
                        endgame::WON_OFFSET);
  }
  if (m == 2 && q + r == 0) {
    if (n == 2) return int16_t(0);
    const uint64_t light = bishops & endgame::LIGHT_SQUARES;
    if (b == 2) {
      if (light == 0 || light == bishops) return int16_t(0);  // both on one colour
      return signed_value(endgame::generic_v_k(d, a), endgame::MINOR_PIECES_OFFSET);
    }
    return signed_value(endgame::kbn_v_k(d, a, light != 0), endgame::MINOR_PIECES_OFFSET);
  }
  // Left here are two pieces with a queen or rook among them, and three or more of any kind.
  return signed_value(endgame::generic_v_k(d, a), endgame::WON_OFFSET);
}

}  // namespace corvane
