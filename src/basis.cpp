#include "basis.h"

#include <array>

#include "repeat.h"

namespace corvane::basis {
namespace {

constexpr uint64_t START_KEY = 0xbcb6d09a5a6f5d34ULL;
constexpr uint64_t CASTLE[4] = {0x45d49eff2d8bdfc5ULL, 0x2d765a1119b30257ULL, 0x266648652b1e24d6ULL,
                                0xd822d53d004e89b2ULL};

// splitmix64: a fixed sequence, so the table is the same in every build.
constexpr uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Piece codes of the standard start, rank 1 then rank 8.
constexpr int START_BACK[8] = {2, 4, 3, 1, 0, 3, 4, 2};

constexpr std::array<uint64_t, 1024> make_piece_basis() {
  std::array<uint64_t, 1024> t{};
  uint64_t seed = 0x636f7276616e65ULL;
  for (int i = 0; i < 1024; ++i) {
    int code = i / 64;
    t[i] = ((code & 7) >= 6) ? 0 : splitmix(seed);
  }
  // Entries the key layout fixes.
  t[0] = 0xf837409310a783b4ULL;
  t[1] = 0xed2fdc8a6aa8c898ULL;
  t[2] = 0xcce6e1541c7b7836ULL;
  t[3] = 0x16497c44fd650af3ULL;
  t[64] = 0xf56a95b4d1bcbd57ULL;
  t[512] = 0x05d5d79b935aa399ULL;
  // The White king on e1 (entry 4) occurs in the start position and in no
  // fixed entry: choose it so that the start position's key is START_KEY.
  uint64_t key = CASTLE[0] ^ CASTLE[1] ^ CASTLE[2] ^ CASTLE[3];
  for (int f = 0; f < 8; ++f) {
    if (f != 4) key ^= t[START_BACK[f] * 64 + f];
    key ^= t[(8 + START_BACK[f]) * 64 + 56 + f];
    key ^= t[5 * 64 + 8 + f];
    key ^= t[13 * 64 + 48 + f];
  }
  t[4] = key ^ START_KEY;
  return t;
}

constexpr std::array<uint64_t, 1024> TABLE = make_piece_basis();

}  // namespace

#define CORVANE_PIECE_ENTRY(i) TABLE[i]
const uint64_t PIECE_BASIS[1024] = {CORVANE_REP1024(CORVANE_PIECE_ENTRY, 0)};
#undef CORVANE_PIECE_ENTRY

const uint64_t ENPASS_BASIS[8] = {0xb6235942033c0ba4ULL, 0x06f19a53568b1358ULL, 0xc477a12a42f6da41ULL,
                                  0x7e9fd152f0d18ca1ULL, 0xc07c79041f1d3a3fULL, 0x255aa1cc4277916dULL,
                                  0x0817e81f809f849aULL, 0x16a0e5250d98d772ULL};
const uint64_t CASTLE_BASIS[4] = {CASTLE[0], CASTLE[1], CASTLE[2], CASTLE[3]};

}  // namespace corvane::basis
