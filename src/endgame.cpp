#include "endgame.h"

#include <algorithm>

namespace corvane::endgame {

int generic_v_k(unsigned def_king, unsigned atk_king) {
  return 1017 - 2 * int(step_dist(def_king, atk_king)) - int(edge_dist(def_king));
}

int kh_v_k(unsigned def_king, unsigned atk_king, unsigned atk_piece) {
  return 1018 - int(manh_dist(def_king, atk_piece) >> 1) - int(edge_dist(def_king)) -
         2 * int(step_dist(def_king, atk_king));
}

int kbn_v_k(unsigned def_king, unsigned atk_king, bool light_bishop) {
  return 1017 - int(diag_dist(light_bishop ? def_king ^ 7 : def_king)) -
         2 * int(step_dist(def_king, atk_king));
}

std::optional<int16_t> kp_v_k(Color attacker, Color turn, unsigned atk_king, unsigned def_king,
                              unsigned atk_pawn) {
  // Seen from White's side, so that the pawn runs towards rank 8.
  if (attacker == Black) atk_king ^= 56, def_king ^= 56, atk_pawn ^= 56;
  const int pf = int(atk_pawn & 7), pr = int(atk_pawn >> 3);
  const int df = int(def_king & 7), dr = int(def_king >> 3);
  const int af = int(atk_king & 7), ar = int(atk_king >> 3);
  const int togo = 7 - pr;
  const int g = std::abs(df - pf);
  const bool atk_to_move = turn == attacker;
  const auto win = int16_t(563 - 64 * togo);
  // 1. The defending king cannot catch the pawn.
  if (dr < pr && atk_to_move) return win;
  if (dr >= pr && atk_to_move && g > togo) return win;
  if (!atk_to_move && (dr < pr - 1 || g > 8 - pr)) return win;
  // 2. The defending king takes the pawn before its own king can guard it.
  const int dd = std::max(g, std::abs(dr - pr));
  const int da = std::max(std::abs(af - pf), std::abs(ar - pr));
  if (dd + (atk_to_move ? 1 : 0) < da) return int16_t(0);
  return std::nullopt;
}

}  // namespace corvane::endgame
