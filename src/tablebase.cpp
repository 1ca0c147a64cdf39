#include "tablebase.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "dest.h"
#include "misc.h"
#include "score.h"
#include "state.h"
#include "util.h"

namespace corvane::tablebase {

uint8_t MiniTb[KIND_COUNT][32][64][64][2];

namespace {

constexpr size_t QUEEN = 0, ROOK = 1, BISHOP = 2, KNIGHT = 3, PAWN = 4;
// Side-to-move slot: the attacker (A) or the defender (D).
constexpr size_t A = 0, D = 1;

using Subtable = uint8_t[32][64][64][2];

// The fifty-move rule draws the game when the half-move counter reaches
// this, unless the move that brings it there mates.
constexpr unsigned FIFTY_MOVE_PLIES = 100;

constexpr uint64_t bit(unsigned sq) { return uint64_t(1) << sq; }
constexpr unsigned king_square(size_t k) { return unsigned((k >> 2) * 8 + (k & 3)); }
inline bool adjacent(unsigned a, unsigned b) { return (dest::king_destinations(a) & bit(b)) != 0; }

// Squares the third man of kind index x on t attacks; kings block its lines.
inline uint64_t man_attacks(size_t x, unsigned t, uint64_t occupancy) {
  switch (x) {
    case QUEEN: return dest::queen_destinations(occupancy, t);
    case ROOK: return dest::rook_destinations(occupancy, t);
    case BISHOP: return dest::bishop_destinations(occupancy, t);
    case KNIGHT: return dest::knight_destinations(t);
    default: return misc::pawn_attacks(White, bit(t));
  }
}

// Every placement with three distinct squares and kings apart is a draw
// until proven otherwise; with the attacker to move, the defending king
// must not stand in check, and a pawn on the last rank is not a position.
void initialise(Subtable& tb, size_t x) {
  std::memset(tb, 0, sizeof(Subtable));
  for (size_t k = 0; k < 32; ++k) {
    const unsigned sk = king_square(k);
    for (unsigned t = 0; t < 64; ++t) {
      if (t == sk) continue;
      for (unsigned d = 0; d < 64; ++d) {
        if (d == sk || d == t || adjacent(sk, d)) continue;
        tb[k][t][d][D] = CLASS_DRAW;
        if (x == PAWN && t > 55) continue;
        if ((man_attacks(x, t, bit(sk) | bit(t) | bit(d)) & bit(d)) == 0) tb[k][t][d][A] = CLASS_DRAW;
      }
    }
  }
}

// The defender may take the third man when it stands next to it unguarded.
inline bool takeable(unsigned sk, unsigned t, unsigned d) { return adjacent(d, t) && !adjacent(sk, t); }

// Mates: the defender is in check, cannot take the checker and every king
// step leads to no legal position.
void mark_mates(Subtable& tb, size_t x) {
  for (size_t k = 0; k < 32; ++k) {
    const unsigned sk = king_square(k);
    for (unsigned t = 0; t < 64; ++t) {
      for (unsigned d = 0; d < 64; ++d) {
        if (tb[k][t][d][D] == CLASS_NONE) continue;
        if ((man_attacks(x, t, bit(sk) | bit(t) | bit(d)) & bit(d)) == 0) continue;
        if (takeable(sk, t, d)) continue;
        bool escape = false;
        for (uint64_t m = dest::king_destinations(d); m && !escape; m &= m - 1)
          escape = tb[k][t][std::countr_zero(m)][A] != CLASS_NONE;
        if (!escape) tb[k][t][d][D] = CLASS_LOST;
      }
    }
  }
}

// Lowers best to the distance of entry e when e says the defender is mated.
inline void consider_mated(uint8_t e, unsigned& best) {
  if (tb_class(e) == CLASS_LOST) best = std::min<unsigned>(best, dtm(e));
}

// Attacker to move, row (k, t), at the defending king squares in stale: one
// ply more than the quickest defender loss a move reaches. Returns the
// squares whose entry changed.
uint64_t attacker_row(Subtable& tb, size_t x, size_t k, unsigned t, uint64_t stale) {
  const unsigned sk = king_square(k);
  uint64_t changed = 0;
  for (; stale; stale &= stale - 1) {
    const unsigned d = unsigned(std::countr_zero(stale));
    const uint8_t e = tb[k][t][d][A];
    if (e == CLASS_NONE) continue;
    const uint64_t occupancy = bit(sk) | bit(t) | bit(d);
    unsigned best = 64;
    for (uint64_t ms = dest::king_destinations(sk); ms; ms &= ms - 1) {
      unsigned m = unsigned(std::countr_zero(ms)), mt = t, md = d;
      // Keep the attacking king on files a-d.
      if ((m & 7) >= 4) m ^= 7, mt ^= 7, md ^= 7;
      consider_mated(tb[sq2idx(m)][mt][md][D], best);
    }
    if (x == PAWN) {
      const unsigned ahead = t + 8;
      if ((occupancy & bit(ahead)) == 0) {
        if (t >= 48) {
          // Promotion to a queen or a rook; bishop and knight never win.
          consider_mated(MiniTb[QUEEN][k][ahead][d][D], best);
          consider_mated(MiniTb[ROOK][k][ahead][d][D], best);
        } else {
          consider_mated(tb[k][ahead][d][D], best);
          if (t >= 8 && t < 16 && (occupancy & bit(t + 16)) == 0) consider_mated(tb[k][t + 16][d][D], best);
        }
      }
    } else {
      // A destination on a king's square reads an empty entry.
      for (uint64_t ts = man_attacks(x, t, occupancy); ts; ts &= ts - 1)
        consider_mated(tb[k][std::countr_zero(ts)][d][D], best);
    }
    if (best < 64 && uint8_t(CLASS_WON + best + 1) != e) {
      tb[k][t][d][A] = uint8_t(CLASS_WON + best + 1);
      changed |= bit(d);
    }
  }
  return changed;
}

// Defender to move, row (k, t), at the squares in stale: lost only when every
// king step reaches an attacker win; one ply more than the longest of them.
// Returns the squares whose entry changed.
uint64_t defender_row(Subtable& tb, size_t k, unsigned t, uint64_t stale) {
  const unsigned sk = king_square(k);
  uint64_t changed = 0;
  for (; stale; stale &= stale - 1) {
    const unsigned d = unsigned(std::countr_zero(stale));
    const uint8_t e = tb[k][t][d][D];
    if (e == CLASS_NONE || takeable(sk, t, d)) continue;
    unsigned worst = 0;
    bool escape = false;
    for (uint64_t ms = dest::king_destinations(d); ms && !escape; ms &= ms - 1) {
      const uint8_t s = tb[k][t][std::countr_zero(ms)][A];
      if (tb_class(s) == CLASS_DRAW) escape = true;
      if (tb_class(s) == CLASS_WON) worst = std::max<unsigned>(worst, dtm(s));
    }
    if (escape) continue;
    if (worst > 0 && uint8_t(CLASS_LOST + worst + 1) != e) {
      tb[k][t][d][D] = uint8_t(CLASS_LOST + worst + 1);
      changed |= bit(d);
    }
  }
  return changed;
}

// Per row (k, t), the defending king squares whose entries the latest
// half-pass of one side changed.
using Changes = uint64_t[32][64];

// The same set of squares with files a-h mirrored.
constexpr uint64_t mirror_files(uint64_t b) {
  b = ((b >> 1) & 0x5555555555555555ULL) | ((b & 0x5555555555555555ULL) << 1);
  b = ((b >> 2) & 0x3333333333333333ULL) | ((b & 0x3333333333333333ULL) << 2);
  return ((b >> 4) & 0x0f0f0f0f0f0f0f0fULL) | ((b & 0x0f0f0f0f0f0f0f0fULL) << 4);
}

// The squares of b and every square next to one of them.
constexpr uint64_t king_spread(uint64_t b) {
  const uint64_t row = b | ((b << 1) & 0xfefefefefefefefeULL) | ((b >> 1) & 0x7f7f7f7f7f7f7f7fULL);
  return row | (row << 8) | (row >> 8);
}

// Defending king squares of row (k, t) whose attacker entry reads a defender
// entry that the latest defender half-pass changed. The finished queen and
// rook tables that pawn promotions read never change.
uint64_t attacker_stale(const Changes& changed, size_t x, size_t k, unsigned t) {
  const unsigned sk = king_square(k);
  uint64_t stale = 0;
  for (uint64_t ms = dest::king_destinations(sk); ms; ms &= ms - 1) {
    const unsigned m = unsigned(std::countr_zero(ms));
    stale |= (m & 7) >= 4 ? mirror_files(changed[sq2idx(m ^ 7)][t ^ 7]) : changed[sq2idx(m)][t];
  }
  if (x == PAWN) {
    if (t < 48) stale |= changed[k][t + 8];
    if (t < 16) stale |= changed[k][t + 16];
  } else {
    // Without the defending king on the board: every square a move may reach.
    for (uint64_t ts = man_attacks(x, t, bit(sk)); ts; ts &= ts - 1)
      stale |= changed[k][std::countr_zero(ts)];
  }
  return stale;
}

// One half-pass for each side, in ascending order. Each reads only the other
// side's entries, so updating in place reads nothing written by itself. An
// entry is recomputed only when an entry it reads changed in the other
// side's latest half-pass; recomputing any other entry would leave it as it
// is, so the table is the one that recomputing everything builds.
bool attacker_half_pass(Subtable& tb, size_t x, const Changes& d_changed, Changes& a_changed) {
  uint64_t any = 0;
  for (size_t k = 0; k < 32; ++k) {
    for (unsigned t = 0; t < 64; ++t) {
      a_changed[k][t] = attacker_row(tb, x, k, t, attacker_stale(d_changed, x, k, t));
      any |= a_changed[k][t];
    }
  }
  return any != 0;
}

bool defender_half_pass(Subtable& tb, const Changes& a_changed, Changes& d_changed) {
  uint64_t any = 0;
  for (size_t k = 0; k < 32; ++k) {
    for (unsigned t = 0; t < 64; ++t) {
      d_changed[k][t] = defender_row(tb, k, t, king_spread(a_changed[k][t]));
      any |= d_changed[k][t];
    }
  }
  return any != 0;
}

}  // namespace

void build_3man_subtable(size_t x) {
  Subtable& tb = MiniTb[x];
  // 1. Legal positions start as draws.
  initialise(tb, x);
  // 2. A lone bishop or knight never mates: every legal position is drawn.
  if (x == BISHOP || x == KNIGHT) return;
  // 3. Positions where the defender is mated now.
  mark_mates(tb, x);
  // 4. Alternate half-passes until one changes nothing (the other side then
  // has nothing new to read either). The first one computes every entry.
  Changes a_changed, d_changed;
  for (auto& row : d_changed) std::fill(std::begin(row), std::end(row), ~uint64_t(0));
  while (attacker_half_pass(tb, x, d_changed, a_changed) && defender_half_pass(tb, a_changed, d_changed)) {
  }
}

void build_3man() {
  // The pawn table reads the finished queen and rook tables.
  for (size_t x = 0; x < KIND_COUNT; ++x) build_3man_subtable(x);
}

int16_t probe_3man(const State& state, int16_t height) {
  // 1. The third man and the two sides.
  const uint64_t kings = state.boards[WhiteKing] | state.boards[BlackKing];
  const unsigned man = unsigned(std::countr_zero(state.occupancy() & ~kings));
  const Color defender = std::popcount(state.sides[White]) == 1 ? White : Black;
  const Color attacker = !defender;
  unsigned ak = state.king_square(attacker), t = man, dk = state.king_square(defender);
  // 2. Normalise: attacking king on files a-d, attacker playing up the board.
  if ((ak & 7) >= 4) ak ^= 7, t ^= 7, dk ^= 7;
  if (attacker == Black) ak ^= 56, t ^= 56, dk ^= 56;
  const size_t x = size_t(piece::kind(state.squares[man])) - 1;
  // 3. Read the entry of the side to move.
  const uint8_t e = MiniTb[x][sq2idx(ak)][t][dk][state.turn == attacker ? A : D];
  const int d = dtm(e);
  switch (tb_class(e)) {
    case CLASS_DRAW: return 0;
    case CLASS_LOST: return int16_t(height + d - score::MATE);
    case CLASS_WON: return int16_t(score::MATE - (height + d));
    default: util::unreachable();
  }
}

std::pair<int16_t, std::vector<Move>> probe_tb_line(State& state) {
  // 1. Score every legal move; the first of equal moves wins.
  auto [early, late] = state.legal_moves();
  int16_t best = score::NO_SCORE;
  Move best_move = Move::null();
  const bool any = !early.empty() || !late.empty();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      const SavedMetadata saved = state.save();
      state.apply(m);
      int16_t score;
      switch (state.men()) {
        case 2: score = 0; break;
        case 3: score = int16_t(-probe_3man(state, 1)); break;
        default: util::unreachable();
      }
      state.undo(m);
      state.restore(saved);
      if (score > best) best = score, best_move = m;
    }
  }
  // 2. A draw needs one move; without a move the game is over.
  if (best == 0) return {0, {best_move}};
  if (!any) return {int16_t(state.incheck ? -score::MATE : 0), {}};
  // The table knows no fifty-move rule. Its mate stands when it comes before
  // the counter runs out whatever either side plays, the counter growing by
  // at most one a ply after the first move; otherwise the table has no answer.
  const unsigned plies = unsigned(score::MATE - std::abs(best));
  const unsigned counter = best_move.is_zeroing() ? 0 : state.dfz + 1u;
  if (counter + plies - 1 > FIFTY_MOVE_PLIES) return {score::NO_SCORE, {}};
  // 3. Follow the best move to the end.
  const SavedMetadata saved = state.save();
  state.apply(best_move);
  const std::vector<Move> rest = probe_tb_line(state).second;
  state.undo(best_move);
  state.restore(saved);
  std::vector<Move> line{best_move};
  line.insert(line.end(), rest.begin(), rest.end());
  return {best, line};
}

}  // namespace corvane::tablebase
