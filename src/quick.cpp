#include "quick.h"

#include <algorithm>
#include <bit>

#include "score.h"
#include "state.h"

namespace corvane {

namespace {

// Fixed slots per colour: the first slot of each kind and how many it has.
constexpr int FIRST_SLOT[6] = {0, 1, 2, 4, 6, 8};
constexpr int SLOT_COUNT[6] = {1, 1, 2, 2, 2, 8};
constexpr Kind SLOT_KIND[16] = {King, Queen, Rook, Rook, Bishop, Bishop, Knight, Knight,
                                Pawn, Pawn,  Pawn, Pawn, Pawn,   Pawn,   Pawn,   Pawn};

// An outcome as the code of `packed` bits 1-3.
uint8_t outcome_code(score::Outcome o) {
  switch (o) {
    case score::Outcome::Black: return 0;
    case score::Outcome::Draw: return 1;
    case score::Outcome::White: return 2;
    default: return 5;
  }
}
// The text's 2-bit outcome field (unknown, Black won, draw, White won) as
// that code.
constexpr uint8_t TEXT_OUTCOME_TO_CODE[4] = {5, 0, 1, 2};

bool is_piece_code(uint8_t code) { return code <= 13 && (code & 7) <= 5; }

// Puts a piece on an empty square of a position under construction.
const char* place(State& s, Piece p, int sq) {
  if (sq >= 64) return "record has a square off the board";
  if (!piece::is_null(s.squares[sq])) return "record has two pieces on one square";
  uint64_t bit = uint64_t(1) << sq;
  s.squares[sq] = p;
  s.boards[p] |= bit;
  s.sides[piece::color(p)] |= bit;
  return nullptr;
}

// Castling rights the placement allows: the king on its start square and the
// rook on its corner, so that castling never moves a rook that is not there.
uint8_t allowed_rights(const State& s, uint8_t rights) {
  auto has = [&](Piece p, int sq) { return s.squares[sq] == p; };
  if (!has(WhiteKing, 4)) rights &= ~3;
  if (!has(WhiteRook, 7)) rights &= ~1;
  if (!has(WhiteRook, 0)) rights &= ~2;
  if (!has(BlackKing, 60)) rights &= ~12;
  if (!has(BlackRook, 63)) rights &= ~4;
  if (!has(BlackRook, 56)) rights &= ~8;
  return rights;
}

// Material a game can reach: every piece beyond the starting set stands for
// a promoted pawn. Positions past that could overflow the move lists once
// more pawns promote.
bool reachable_material(const State& s, Color c) {
  const int pawns = std::popcount(s.boards[c + Pawn]);
  int promoted = std::max(0, std::popcount(s.boards[c + Queen]) - 1);
  for (Kind k : {Rook, Bishop, Knight}) promoted += std::max(0, std::popcount(s.boards[c + k]) - 2);
  return pawns <= 8 && promoted <= 8 - pawns;
}

}  // namespace

Result<MiniState> MiniState::from(const State& state) {
  MiniState r{};
  for (auto& side : r.positions) {
    for (int8_t& sq : side) sq = -1;
  }
  r.variable[0] = r.variable[1] = Extra{Null, -1};
  int extras = 0;
  for (Color c : {White, Black}) {
    for (int k = King; k <= Pawn; ++k) {
      int slot = FIRST_SLOT[k];
      int end = slot + SLOT_COUNT[k];
      for (uint64_t b = state.boards[c + Kind(k)]; b != 0; b &= b - 1) {
        int8_t sq = int8_t(std::countr_zero(b));
        if (slot < end) {
          r.positions[c][slot++] = sq;
        } else if (extras < 2) {
          r.variable[extras++] = Extra{c + Kind(k), sq};
        } else {
          return Result<MiniState>::fail("position has more than two pieces beyond the record's slots");
        }
      }
    }
  }
  r.rights = state.rights;
  r.packed = uint8_t(state.turn) | 0x0A;
  r.score = score::NO_SCORE;
  return Result<MiniState>::ok(r);
}

score::Outcome MiniState::outcome() const {
  return score::Outcome(int8_t((((packed >> 1) & 3) | ((packed & 8) << 4)) - 1));
}

void MiniState::set_outcome(score::Outcome o) { packed = uint8_t((packed & 1) | (outcome_code(o) << 1)); }

std::string MiniState::to_quick() const {
  uint8_t code = packed >> 1;
  if (packed > 11 || (code > 2 && code != 5)) util::unreachable();
  uint8_t text_outcome = code == 5 ? 0 : code + 1;
  uint16_t s = uint16_t(score);
  std::string out(40, ':');
  out[0] = quick::enc(s & 63);
  out[1] = quick::enc((s >> 6) & 63);
  out[2] = quick::enc(uint8_t((s >> 12) | (text_outcome << 4)));
  out[3] = quick::enc(uint8_t((rights & 15) | ((packed & 1) << 4)));
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 16; ++i) out[4 + 16 * c + i] = quick::enc(uint8_t(positions[c][i]));
  }
  for (int e = 0; e < 2; ++e) {
    out[36 + 2 * e] = quick::enc(variable[e].piece);
    out[37 + 2 * e] = quick::enc(uint8_t(variable[e].square));
  }
  return out;
}

Result<MiniState> MiniState::from_quick(std::string_view text) {
  if (text.size() != 40) return Result<MiniState>::fail("record is not 40 characters long");
  uint8_t d[40];
  for (int i = 0; i < 40; ++i) d[i] = quick::dec(text[i]);

  MiniState r{};
  // Unknown characters decode to 255: an empty square, or stray score bits.
  r.score = int16_t(uint16_t(((d[2] & 15u) << 12) | (unsigned(d[1]) << 6) | d[0]));
  r.rights = d[3] & 15;
  r.packed = uint8_t(((d[3] >> 4) & 1) | (TEXT_OUTCOME_TO_CODE[(d[2] >> 4) & 3] << 1));
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 16; ++i) r.positions[c][i] = int8_t(d[4 + 16 * c + i]);
  }
  for (int e = 0; e < 2; ++e) {
    uint8_t code = d[36 + 2 * e];
    if (code != 255 && !is_piece_code(code))
      return Result<MiniState>::fail("record names an invalid piece code");
    r.variable[e] = Extra{Piece(code), int8_t(d[37 + 2 * e])};
  }
  return Result<MiniState>::ok(r);
}

Result<State> State::from(const MiniState& mini) {
  State s = State::empty();
  // 1. Placement: fixed slots, then the extra pieces.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 16; ++i) {
      int sq = mini.positions[c][i];
      if (sq < 0) continue;
      if (const char* e = place(s, Color(c) + SLOT_KIND[i], sq)) return Result<State>::fail(e);
    }
  }
  for (const MiniState::Extra& x : mini.variable) {
    bool has_piece = x.piece != Null;
    if (has_piece != (x.square >= 0))
      return Result<State>::fail("record has an extra entry with only a piece or only a square");
    if (!has_piece) continue;
    if (!is_piece_code(x.piece)) return Result<State>::fail("record names an invalid piece code");
    if (const char* e = place(s, x.piece, x.square)) return Result<State>::fail(e);
  }

  // 2. Refuse placements the move generator is not defined for.
  for (Color c : {White, Black}) {
    if (std::popcount(s.boards[c + King]) != 1)
      return Result<State>::fail("record has a side without exactly one king");
  }
  if ((s.boards[WhitePawn] | s.boards[BlackPawn]) & 0xff000000000000ffULL) {
    return Result<State>::fail("record has a pawn on the first or last rank");
  }
  for (Color c : {White, Black}) {
    if (!reachable_material(s, c)) return Result<State>::fail("record has more pieces than promotions allow");
  }

  // 3. Game state.
  s.turn = mini.turn();
  s.rights = allowed_rights(s, mini.rights & 15);
  s.enpass = -1;
  s.dfz = 0;
  s.ply = 0;
  if (s.in_check(!s.turn)) return Result<State>::fail("record has the side not to move in check");
  s.incheck = s.in_check(s.turn);
  s.key = s.zobrist();
  return Result<State>::ok(std::move(s));
}

}  // namespace corvane
