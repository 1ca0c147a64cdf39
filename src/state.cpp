#include "state.h"

#include <cstddef>
#include <cstring>

namespace corvane {
namespace {

// Back rank of start arrangement i (0-17), kinds by file.
void arrangement(unsigned i, Kind out[8]) {
  bool taken[8] = {};
  out[0] = out[7] = Rook;
  out[4] = King;
  taken[0] = taken[4] = taken[7] = true;
  unsigned b1 = 1 + 2 * (i / 6), b2 = (i % 6 < 3) ? 2 : 6;
  out[b1] = out[b2] = Bishop;
  taken[b1] = taken[b2] = true;
  unsigned nth = 0, queen_at = (i % 6) % 3;
  for (unsigned f = 1; f < 7; ++f) {
    if (taken[f]) continue;
    out[f] = nth++ == queen_at ? Queen : Knight;
  }
}

void put(State& s, Piece p, unsigned sq) {
  uint64_t b = uint64_t(1) << sq;
  s.boards[p] |= b;
  s.sides[piece::color(p)] |= b;
  s.squares[sq] = p;
}

}  // namespace

State State::empty() {
  State s;
  std::memset(s.sides, 0, sizeof s.sides);
  std::memset(s.boards, 0, sizeof s.boards);
  std::memset(s.squares, Null, sizeof s.squares);
  s.rights = 0;
  s.enpass = -1;
  s.incheck = false;
  s.turn = White;
  s.dfz = 0;
  s.ply = 0;
  s.key = 0;
  return s;
}

State State::new324(unsigned x) {
  State s = empty();
  Kind white[8], black[8];
  arrangement(x / 18, white);
  arrangement(x % 18, black);
  for (unsigned f = 0; f < 8; ++f) {
    put(s, White + white[f], f);
    put(s, WhitePawn, 8 + f);
    put(s, BlackPawn, 48 + f);
    put(s, Black + black[f], 56 + f);
  }
  s.rights = 15;
  s.key = s.zobrist();
  return s;
}

State State::startpos() { return new324(247); }

// rights, enpass and incheck sit side by side in both records and are copied
// as one block both ways, so that a save right after a restore reads them
// with the access width the restore wrote them with (a narrower store
// followed by a wider load stalls store forwarding).
static_assert(offsetof(State, enpass) == offsetof(State, rights) + 1 &&
              offsetof(State, incheck) == offsetof(State, rights) + 2);
static_assert(offsetof(SavedMetadata, enpass) == offsetof(SavedMetadata, rights) + 1 &&
              offsetof(SavedMetadata, incheck) == offsetof(SavedMetadata, rights) + 2);

SavedMetadata State::save() const {
  SavedMetadata m;
  std::memcpy(m.sides, sides, sizeof sides);
  std::memcpy(&m.rights, &rights, 3);
  m.dfz = dfz;
  m.key = key;
  return m;
}

void State::restore(const SavedMetadata& saved) {
  std::memcpy(sides, saved.sides, sizeof sides);
  std::memcpy(&rights, &saved.rights, 3);
  dfz = saved.dfz;
  key = saved.key;
}

namespace {
// Copies every field but the accumulator stack.
State copy_board(const State& from) {
  State s;
  std::memcpy(s.sides, from.sides, sizeof s.sides);
  std::memcpy(s.boards, from.boards, sizeof s.boards);
  std::memcpy(s.squares, from.squares, sizeof s.squares);
  s.rights = from.rights;
  s.enpass = from.enpass;
  s.incheck = from.incheck;
  s.turn = from.turn;
  s.dfz = from.dfz;
  s.ply = from.ply;
  s.key = from.key;
  return s;
}
}  // namespace

State State::clone_empty() const { return copy_board(*this); }

State State::clone_truncated() const {
  State s = copy_board(*this);
  if (!s1.empty()) s.s1.push_back(s1.back());
  return s;
}

void State::truncate() {
  if (s1.size() < 2) return;
  s1.front() = s1.back();
  s1.erase(s1.begin() + 1, s1.end());
}

}  // namespace corvane
