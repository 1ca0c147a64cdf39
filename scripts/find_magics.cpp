// Finds the magic multipliers of src/dest.cpp and prints them as C++ arrays.
// Every square uses the shift 64 minus the number of squares in its mask, so
// indices stay below 4096 (rook) and 512 (bishop). The a1 multipliers are
// fixed ones, only checked here; the others are found by a fixed-seed random
// search, so the output is the same on every run.
//
//   g++ -O2 -std=c++20 scripts/find_magics.cpp -o /tmp/find_magics && /tmp/find_magics
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint64_t rng = 0x6d61676963ULL;
uint64_t next() {
  // xorshift64*
  rng ^= rng >> 12;
  rng ^= rng << 25;
  rng ^= rng >> 27;
  return rng * 0x2545f4914f6cdd1dULL;
}
uint64_t sparse() { return next() & next() & next(); }

uint64_t ray_walk(int sq, uint64_t occ, const int (*dirs)[2]) {
  uint64_t out = 0;
  for (int d = 0; d < 4; ++d) {
    int f = sq % 8 + dirs[d][0], r = sq / 8 + dirs[d][1];
    while (f >= 0 && f < 8 && r >= 0 && r < 8) {
      uint64_t b = uint64_t(1) << (r * 8 + f);
      out |= b;
      if (occ & b) break;
      f += dirs[d][0];
      r += dirs[d][1];
    }
  }
  return out;
}

// The ray squares without the last one of each ray (the board edge).
uint64_t relevant(int sq, const int (*dirs)[2]) {
  uint64_t out = 0;
  for (int d = 0; d < 4; ++d) {
    int f = sq % 8 + dirs[d][0], r = sq / 8 + dirs[d][1];
    while (f + dirs[d][0] >= 0 && f + dirs[d][0] < 8 && r + dirs[d][1] >= 0 && r + dirs[d][1] < 8) {
      out |= uint64_t(1) << (r * 8 + f);
      f += dirs[d][0];
      r += dirs[d][1];
    }
  }
  return out;
}

bool works(uint64_t magic, int shift, const std::vector<uint64_t>& occs, const std::vector<uint64_t>& atts,
           std::vector<uint64_t>& slots, std::vector<bool>& used) {
  std::fill(used.begin(), used.end(), false);
  for (size_t i = 0; i < occs.size(); ++i) {
    uint64_t idx = (occs[i] * magic) >> shift;
    if (used[idx] && slots[idx] != atts[i]) return false;
    used[idx] = true;
    slots[idx] = atts[i];
  }
  return true;
}

uint64_t find(int sq, const int (*dirs)[2], uint64_t given) {
  uint64_t mask = relevant(sq, dirs);
  int shift = 64 - std::popcount(mask);
  std::vector<uint64_t> occs, atts;
  uint64_t sub = 0;
  do {
    occs.push_back(sub);
    atts.push_back(ray_walk(sq, sub, dirs));
    sub = (sub - mask) & mask;
  } while (sub != 0);
  std::vector<uint64_t> slots(size_t(1) << (64 - shift));
  std::vector<bool> used(slots.size());
  if (given && works(given, shift, occs, atts, slots, used)) return given;
  for (;;) {
    uint64_t m = sparse();
    if (std::popcount((mask * m) & 0xff00000000000000ULL) < 6) continue;
    if (works(m, shift, occs, atts, slots, used)) return m;
  }
}

void print(const char* name, const int (*dirs)[2], uint64_t a1) {
  std::printf("const uint64_t %s[64] = {\n", name);
  for (int sq = 0; sq < 64; ++sq) {
    std::printf("%s0x%016llxULL,%s", sq % 4 == 0 ? "    " : " ",
                (unsigned long long)find(sq, dirs, sq == 0 ? a1 : 0), sq % 4 == 3 ? "\n" : "");
  }
  std::printf("};\n");
}

}  // namespace

int main() {
  const int rook[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const int bishop[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  print("ROOK_CONST", rook, 0x1180002040008014ULL);
  print("BISHOP_CONST", bishop, 0xfa44b1ddbddbffffULL);
}
