/*
 * Builds the attack tables that the inline lookups of dest.h read. For sliders, each square's
 * relevant occupancies are enumerated, hashed by a multiplication and a shift, and the attack set
 * found by walking the rays is stored in the slot. Lookups repeat the same mask, multiply and
 * shift, so masks, constants and shifts must change together or a lookup lands in another
 * occupancy's slot. Knight and king sets depend on the square alone and are stored directly. Until
 * generate_tables has run, the tables hold zeros and every lookup yields an empty set.
 */
#include "dest.h"

#include <bit>

#include "repeat.h"
#include "util.h"

namespace corvane::dest {
namespace {

// Each pair is a file step and a rank step; squares are numbered rank * 8 + file, with a1 = 0.
constexpr int ROOK_DIRS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int BISHOP_DIRS[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

constexpr bool on_board(int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; }

// Relevant occupancy: every ray square except the last one before the edge,
// whose occupant cannot change the attack set.
constexpr uint64_t relevant(int sq, const int (*dirs)[2]) {
  uint64_t out = 0;
  for (int d = 0; d < 4; ++d) {
    int df = dirs[d][0], dr = dirs[d][1];
    // The condition looks one step ahead, so a ray stops before its edge square. For a rook on a1
    // this leaves b1 to g1 and a2 to a7, 12 squares.
    for (int f = sq % 8 + df, r = sq / 8 + dr; on_board(f + df, r + dr); f += df, r += dr)
      out |= uint64_t(1) << (r * 8 + f);
  }
  return out;
}

// The slow reference: each ray up to and including its first occupied square.
uint64_t ray_walk(unsigned sq, uint64_t occ, const int (*dirs)[2]) {
  uint64_t out = 0;
  for (int d = 0; d < 4; ++d) {
    int df = dirs[d][0], dr = dirs[d][1];
    for (int f = int(sq % 8) + df, r = int(sq / 8) + dr; on_board(f, r); f += df, r += dr) {
      uint64_t b = uint64_t(1) << (r * 8 + f);
      out |= b;
      // The blocker is added before the walk stops, whatever its colour, so the set holds captures
      // and defended pieces alike.
      if (occ & b) break;
    }
  }
  return out;
}

// File and rank are tested separately, so a jump cannot wrap round the board: a king on h1
// stepping right gets file 8 and is dropped, where adding 1 to square 7 would give a2.
uint64_t steps(unsigned sq, const int (*jumps)[2]) {
  uint64_t out = 0;
  for (int j = 0; j < 8; ++j) {
    int f = int(sq % 8) + jumps[j][0], r = int(sq / 8) + jumps[j][1];
    if (on_board(f, r)) out |= uint64_t(1) << (r * 8 + f);
  }
  return out;
}

template <size_t SLOTS>
void fill_slider(uint64_t (*table)[SLOTS], const uint64_t* masks, const uint64_t* consts,
                 const uint8_t* shifts, const int (*dirs)[2]) {
  for (unsigned sq = 0; sq < 64; ++sq) {
    uint64_t n = uint64_t(1) << std::popcount(masks[sq]);
    for (uint64_t i = 0; i < n; ++i) {
      // Spreads the bits of i over the mask's squares, so that counting i from 0 to n - 1 visits
      // each subset of the mask once.
      uint64_t occ = util::pdep(i, masks[sq]);
      uint64_t idx = (occ * consts[sq]) >> shifts[sq];
      if (idx >= SLOTS) util::fatal("attack table index out of bounds");
      // An earlier entry is overwritten without a comparison: two occupancies may share a slot
      // only if their attack sets are equal, which the constants have to ensure.
      table[sq][idx] = ray_walk(sq, occ, dirs);
    }
  }
}

}  // namespace

#define CORVANE_CRUX_MASK(i) relevant(i, ROOK_DIRS)
#define CORVANE_SALT_MASK(i) relevant(i, BISHOP_DIRS)
// Keeps as many top bits of the product as the mask has squares: 12 for a rook on a1, so a shift
// of 52 and indices up to 4095.
#define CORVANE_ROOK_SHIFT(i) uint8_t(64 - std::popcount(relevant(i, ROOK_DIRS)))
#define CORVANE_BISHOP_SHIFT(i) uint8_t(64 - std::popcount(relevant(i, BISHOP_DIRS)))
const uint64_t CRUX_MASK[64] = {CORVANE_REP64(CORVANE_CRUX_MASK, 0)};
const uint64_t SALT_MASK[64] = {CORVANE_REP64(CORVANE_SALT_MASK, 0)};
// Every square indexes its full 2^(mask size) range: 4096 and 512 slots hold it.
const uint8_t ROOK_SHIFT[64] = {CORVANE_REP64(CORVANE_ROOK_SHIFT, 0)};
// Bishop masks have 5 to 9 squares, giving shifts from 59 down to 55; d4 has 9 and uses all 512
// slots' range.
const uint8_t BISHOP_SHIFT[64] = {CORVANE_REP64(CORVANE_BISHOP_SHIFT, 0)};
#undef CORVANE_CRUX_MASK
#undef CORVANE_SALT_MASK
#undef CORVANE_ROOK_SHIFT
#undef CORVANE_BISHOP_SHIFT

// Found by scripts/find_magics.cpp (no destructive collision with the shifts above).
const uint64_t ROOK_CONST[64] = {
    0x1180002040008014ULL, 0x00c0400010002000ULL, 0x4080100020000882ULL, 0x0100041000200900ULL,
    0x0200201002000408ULL, 0x0280020080140009ULL, 0x4280020001000880ULL, 0x0100008219204300ULL,
    0x0800801080204000ULL, 0x0000804000802000ULL, 0x0000802000801000ULL, 0xc009002100081004ULL,
    0x0002000a000e0620ULL, 0x8002000802000410ULL, 0x1008808002001100ULL, 0x0840800051002080ULL,
    0x0800218000824000ULL, 0x0290024040002005ULL, 0x0080808010002000ULL, 0x0882828010000800ULL,
    0x001e020004081020ULL, 0x4002008080040002ULL, 0x60000400182a8110ULL, 0x0200020001009844ULL,
    0x1048400080208000ULL, 0x0040400080200080ULL, 0x2410080020040020ULL, 0x0240080080100080ULL,
    0x0520040080080080ULL, 0x9260040801104020ULL, 0x0084010400900208ULL, 0x0040c04200010084ULL,
    0x0800400028800080ULL, 0x0810002001404002ULL, 0x0000802002801004ULL, 0x0220100080800800ULL,
    0x0080800800800400ULL, 0x0811000229001400ULL, 0x0081020104000810ULL, 0x0204008042000411ULL,
    0x1040008042228000ULL, 0x1250804005030021ULL, 0x0300110020010041ULL, 0x000810200a020040ULL,
    0x1001080100110004ULL, 0x0506002984220010ULL, 0x9041040200010100ULL, 0x801011034c820004ULL,
    0x4040004080002480ULL, 0x0024200480400480ULL, 0x0801004010200100ULL, 0x1000100a00402200ULL,
    0x2008001005000900ULL, 0x8002001009048200ULL, 0x0801000200040100ULL, 0x0010140041008200ULL,
    0x0c0040102a008102ULL, 0x902a008221001442ULL, 0x2800422001009069ULL, 0x0000300021001895ULL,
    0x0001000208000411ULL, 0x200100040002080bULL, 0x8200088248100904ULL, 0x202008c400a31082ULL,
};
// Each constant fits only its own square's mask and shift.
const uint64_t BISHOP_CONST[64] = {
    0xfa44b1ddbddbffffULL, 0x2202080109020300ULL, 0x90080208460c2148ULL, 0x0008204241880000ULL,
    0x0084042040000000ULL, 0x000090442000000cULL, 0x4000621004604000ULL, 0x1800410808904400ULL,
    0x1020085004208c04ULL, 0x4c00044162040100ULL, 0x038010570600a811ULL, 0x0015841046004040ULL,
    0x00000d1041022210ULL, 0x8200509010680008ULL, 0x0000420104200400ULL, 0x4100802202108408ULL,
    0x00201404a0040100ULL, 0x0020400444240050ULL, 0x09320010040014a0ULL, 0x0088090082004010ULL,
    0x0004002e02110000ULL, 0x2003000090109000ULL, 0x000a014110900408ULL, 0x0420401101084103ULL,
    0x0104200004481000ULL, 0x0810109da80200c9ULL, 0x0900280004004404ULL, 0x4124004064010002ULL,
    0x0200840024802000ULL, 0x02a2002202009000ULL, 0x0050810402082200ULL, 0x0220802062010408ULL,
    0x0818824001300404ULL, 0x0421080900021000ULL, 0x0a80425000180028ULL, 0x2802004040040100ULL,
    0x4820008402508020ULL, 0x01a0180020004408ULL, 0x800404040010a080ULL, 0x00050200911b2c00ULL,
    0x02890f1011004200ULL, 0x0011012802602000ULL, 0x8109910088094040ULL, 0x0024812018000100ULL,
    0x8001a06009004080ULL, 0x0060200405100020ULL, 0x0808014404000080ULL, 0xa008810102000021ULL,
    0x0002011002901002ULL, 0x1c0042082c220041ULL, 0x2124804064100306ULL, 0x0000040084042001ULL,
    0x00040010c2020010ULL, 0x4020424841010000ULL, 0x0006101012108814ULL, 0x0010521094019000ULL,
    0x1880484208014000ULL, 0xc402008088084208ULL, 0x0000205080844100ULL, 0x2020000c01048808ULL,
    0x0808006140104110ULL, 0x0404840410022204ULL, 0xc200040528020400ULL, 0x4c04081051022101ULL,
};

// The rook table takes 2 MiB and the bishop table 256 KiB; each square's row starts on a 64-byte
// boundary.
alignas(64) uint64_t ROOK_TABLE[64][4096];
alignas(64) uint64_t BISHOP_TABLE[64][512];
uint64_t KNIGHT_TABLE[64];
uint64_t KING_TABLE[64];

void generate_tables() {
  constexpr int KNIGHT_JUMPS[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  constexpr int KING_STEPS[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (unsigned sq = 0; sq < 64; ++sq) KNIGHT_TABLE[sq] = steps(sq, KNIGHT_JUMPS);
  // SALT_MASK holds the diagonal rays and CRUX_MASK the straight ones; mask, constants, shifts and
  // directions must belong to the same piece.
  fill_slider(BISHOP_TABLE, SALT_MASK, BISHOP_CONST, BISHOP_SHIFT, BISHOP_DIRS);
  fill_slider(ROOK_TABLE, CRUX_MASK, ROOK_CONST, ROOK_SHIFT, ROOK_DIRS);
  for (unsigned sq = 0; sq < 64; ++sq) KING_TABLE[sq] = steps(sq, KING_STEPS);
}

}  // namespace corvane::dest
