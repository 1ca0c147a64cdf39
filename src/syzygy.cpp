#include "syzygy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "../fathom/src/inline-wrapper.h"
#include "global.h"
#include "score.h"
#include "state.h"
#include "util.h"

namespace corvane::syzygy {

namespace {

// Largest number of men a probe may have: the library's TB_LARGEST after a
// load from a real path, 0 while nothing is usable. The library keeps its
// old TB_LARGEST after loading "" or "<empty>" although those tables are
// gone, so probes are gated on this count, never on TB_LARGEST.
std::atomic<uint32_t> USABLE{0};

// Runs f with standard error on /dev/null. Releasing tables makes the
// library print "munmap: ..." lines even when every unmap succeeded. Only
// the command thread loads tables, and never while a search runs.
template <class F>
bool quietly(F f) {
  std::fflush(stderr);
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool redirect = saved >= 0 && null >= 0 && dup2(null, 2) >= 0;
  const bool result = f();
  if (redirect) {
    std::fflush(stderr);
    dup2(saved, 2);
  }
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return result;
}

// ---------------------------------------------------------------------------
// Table files. The library opens tables by name from its path and trusts
// their contents: a truncated or damaged file crashes it on the first probe,
// and a FIFO blocks it. So every candidate is checked here first (regular
// file, magic number, the header's own structure, the exact size that
// structure implies, the sparse index against the block lengths, and the
// decoding of the blocks near the end of the file). When any file is refused
// the library is handed a private directory of links to the first good copy
// of each file instead of the path.

constexpr uint32_t WDL_MAGIC = 0x5d23e871;
constexpr uint32_t DTZ_MAGIC = 0xa50c66d7;
constexpr uint64_t CHECKSUM_BYTES = 16;  // the file ends in its checksum
constexpr unsigned MAX_MEN = 7;
constexpr unsigned MAX_SYMBOLS = 4096;      // symbol numbers have 12 bits
constexpr unsigned MAX_CODE_BITS = 32;      // the decoder refills 32 bits at a time
constexpr unsigned LEAF = 0xfff;            // symbol pair marking a literal
constexpr unsigned MAX_RUN_VALUES = 65536;  // block lengths are 16 bits
constexpr uint64_t DATA_ALIGN = 64;
// Piece codes of the format: pawn 1 .. king 6, Black's plus 8.
constexpr unsigned PAWN_CODE = 1, KING_CODE = 6, BLACK_CODE = 8;

// The material of a table, from its file name.
struct Material {
  std::array<uint8_t, 16> count{};  // by piece code
  unsigned men = 0;
  bool pawns = false;
  bool symmetric = false;        // both sides alike: one table side only
  bool two_kings = false;        // the kings are the only single men
  unsigned lead = 0, other = 0;  // pawns of the leading colour, of the other
};

unsigned piece_code(char c) {
  switch (c) {
    case 'P': return 1;
    case 'N': return 2;
    case 'B': return 3;
    case 'R': return 4;
    case 'Q': return 5;
    case 'K': return 6;
    default: return 0;
  }
}

// "KQvKR": each side a king, then its men from the strongest down.
std::optional<Material> material_of(std::string_view stem) {
  const size_t v = stem.find('v');
  if (v == std::string_view::npos) return std::nullopt;
  Material m;
  for (unsigned side = 0; side < 2; ++side) {
    const std::string_view s = side == 0 ? stem.substr(0, v) : stem.substr(v + 1);
    if (s.empty() || s[0] != 'K') return std::nullopt;
    unsigned previous = KING_CODE + 1;
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned code = piece_code(s[i]);
      if (code == 0 || code > previous || (code == KING_CODE && i > 0)) return std::nullopt;
      previous = code;
      ++m.count[code + side * BLACK_CODE];
      ++m.men;
    }
  }
  if (m.men < 3 || m.men > MAX_MEN) return std::nullopt;
  const unsigned white_pawns = m.count[PAWN_CODE], black_pawns = m.count[PAWN_CODE + BLACK_CODE];
  m.pawns = white_pawns + black_pawns > 0;
  m.symmetric = std::equal(m.count.begin(), m.count.begin() + BLACK_CODE, m.count.begin() + BLACK_CODE);
  m.two_kings = !m.pawns && std::count(m.count.begin(), m.count.end(), 1) == 2;
  // The side with fewer pawns leads, White on a tie; a side without pawns never.
  const bool black_leads = black_pawns > 0 && (white_pawns == 0 || white_pawns > black_pawns);
  m.lead = black_leads ? black_pawns : white_pawns;
  m.other = black_leads ? white_pawns : black_pawns;
  return m;
}

// The file as the checks read it; every read is preceded by has().
struct View {
  const uint8_t* p;
  uint64_t size;
  bool has(uint64_t at, uint64_t len) const { return at <= size && len <= size - at; }
  unsigned u8(uint64_t at) const { return p[at]; }
  unsigned u16(uint64_t at) const { return p[at] | unsigned(p[at + 1]) << 8; }
  uint32_t u32(uint64_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }
  uint32_t be32(uint64_t at) const {
    return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
  }
};

const char* const TRUNCATED = "truncated";
const char* const BAD_HEADER = "damaged header";
const char* const BAD_INDEX = "damaged index";
const char* const BAD_BLOCK = "damaged data block";

uint64_t binomial(unsigned n, unsigned k) {
  if (k > n) return 0;
  uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}

// Placements of the leading pawns when the first of them stands on the given
// file: the leading pawn is the one of lowest rank in this file order.
uint64_t pawn_factor(unsigned lead, unsigned file) {
  static constexpr uint8_t TWIST[64] = {0,  0,  0,  0, 0, 0,  0,  0,  47, 35, 23, 11, 10, 22, 34, 46,
                                        45, 33, 21, 9, 8, 20, 32, 44, 43, 31, 19, 7,  6,  18, 30, 42,
                                        41, 29, 17, 5, 4, 16, 28, 40, 39, 27, 15, 3,  2,  14, 26, 38,
                                        37, 25, 13, 1, 0, 12, 24, 36, 0,  0,  0,  0,  0,  0,  0,  0};
  uint64_t sum = 0;
  for (unsigned rank = 1; rank <= 6; ++rank) sum += binomial(TWIST[rank * 8 + file], lead - 1);
  return sum;
}

// The number of positions one table side indexes, from its piece bytes (the
// nibbles at shift), or 0 when they do not fit the material.
uint64_t indexed_positions(const View& f, uint64_t at, unsigned shift, unsigned file, const Material& m) {
  const bool more_pawns = m.pawns && m.other > 0;
  std::array<unsigned, MAX_MEN> piece{};
  std::array<uint8_t, 16> seen{};
  for (unsigned i = 0; i < m.men; ++i) {
    piece[i] = (f.u8(at + 1 + more_pawns + i) >> shift) & 0xf;
    ++seen[piece[i]];
  }
  if (seen != m.count) return 0;
  // The leading group: pawns (leading colour, then the other) or the first
  // two or three single men.
  unsigned k = m.pawns ? m.lead : m.two_kings ? 2 : 3;
  for (unsigned i = 0; i < k; ++i) {
    if (m.pawns ? piece[i] != piece[0] || (piece[0] & 7) != PAWN_CODE : m.count[piece[i]] != 1) return 0;
  }
  for (unsigned i = 0; i < m.other; ++i) {
    if (piece[k + i] != (piece[0] ^ BLACK_CODE)) return 0;
  }
  // The other men in runs, each run all the men of its kind.
  std::vector<unsigned> runs;
  for (unsigned i = k + m.other; i < m.men; i += runs.back()) {
    const unsigned n = m.count[piece[i]];
    for (unsigned j = i; j < i + n; ++j) {
      if (j >= m.men || piece[j] != piece[i]) return 0;
    }
    runs.push_back(n);
  }
  const unsigned groups = 1 + more_pawns + unsigned(runs.size());
  const unsigned order = f.u8(at) >> shift & 0xf;
  const unsigned order2 = more_pawns ? f.u8(at + 1) >> shift & 0xf : 0xf;
  if (order >= groups || (more_pawns && (order2 >= groups || order2 == order))) return 0;
  uint64_t positions = 1;
  unsigned free_squares = 64 - k - m.other, run = 0;
  for (unsigned i = 0; i < groups; ++i) {
    if (i == order) {
      positions *= m.pawns ? pawn_factor(m.lead, file) : m.two_kings ? 462 : 31332;
    } else if (i == order2) {
      positions *= binomial(48 - m.lead, m.other);
    } else {
      positions *= binomial(free_squares, runs[run]);
      free_squares -= runs[run++];
    }
  }
  return positions;
}

// One compressed table (one side of one file of pawns).
struct Pairs {
  bool constant = false;
  unsigned flags = 0, block_bits = 0, idx_bits = 0, min_len = 0, max_len = 0;
  uint64_t positions = 0, real_blocks = 0, blocks = 0;
  uint64_t index_bytes = 0, size_bytes = 0, data_bytes = 0;
  uint64_t index_at = 0, sizes_at = 0, data_at = 0;
  unsigned largest_literal = 0;
  std::array<uint64_t, MAX_CODE_BITS + 1> base{};  // by code length
  std::array<unsigned, MAX_CODE_BITS + 1> offset{};
  std::vector<uint8_t> values;  // values each symbol stands for, less one
};

// Checks the symbol pairs: every symbol is a literal or a pair of earlier
// defined symbols, without a cycle, standing for at most 256 values.
const char* read_symbols(const View& f, uint64_t at, unsigned count, bool dtz, Pairs& d) {
  constexpr uint8_t UNSEEN = 0, OPEN = 1, DONE = 2;
  std::vector<uint8_t> state(count, UNSEEN);
  d.values.assign(count, 0);
  auto left = [&](unsigned s) { return (f.u8(at + 3 * s + 1) & 0xf) << 8 | f.u8(at + 3 * s); };
  auto right = [&](unsigned s) { return f.u8(at + 3 * s + 2) << 4 | f.u8(at + 3 * s + 1) >> 4; };
  std::vector<unsigned> stack;
  for (unsigned start = 0; start < count; ++start) {
    stack.push_back(start);
    while (!stack.empty()) {
      const unsigned s = stack.back();
      if (state[s] == DONE) {
        stack.pop_back();
        continue;
      }
      if (right(s) == LEAF) {
        const unsigned literal = dtz ? left(s) : f.u8(at + 3 * s);
        if (!dtz && literal > 4) return BAD_HEADER;
        d.largest_literal = std::max(d.largest_literal, literal);
        state[s] = DONE;
        continue;
      }
      const unsigned a = left(s), b = right(s);
      if (a >= count || b >= count) return BAD_HEADER;
      if (state[s] == UNSEEN) {
        state[s] = OPEN;
        for (unsigned c : {a, b}) {
          if (state[c] == OPEN) return BAD_HEADER;
          if (state[c] == UNSEEN) stack.push_back(c);
        }
        continue;
      }
      const unsigned n = d.values[a] + d.values[b] + 1u;
      if (n > 255) return BAD_HEADER;
      d.values[s] = uint8_t(n);
      state[s] = DONE;
    }
  }
  return nullptr;
}

// Checks the canonical code: the decoder's search by length ends and every
// code it can meet names a defined symbol.
const char* read_code(const View& f, uint64_t at, unsigned count, Pairs& d) {
  const unsigned h = d.max_len - d.min_len + 1;
  std::array<uint64_t, MAX_CODE_BITS + 1> base{};
  base[h - 1] = 0;
  for (int i = int(h) - 2; i >= 0; --i) {
    base[i] = (base[i + 1] + f.u16(at + 2 * i) - f.u16(at + 2 * i + 2)) / 2;
  }
  for (unsigned i = 0; i < h; ++i) base[i] <<= 64 - (d.min_len + i);
  uint64_t below = 0;  // codes shorter than length i start at 'below'
  for (unsigned i = 0; i < h; ++i) {
    const unsigned len = d.min_len + i;
    d.base[len] = base[i];
    d.offset[len] = f.u16(at + 2 * i);
    const bool any = i == 0 || below > base[i];
    const uint64_t top = i == 0 ? ~uint64_t(0) : below - 1;
    if (any && d.offset[len] + ((top - base[i]) >> (64 - len)) >= count) return BAD_HEADER;
    below = i == 0 ? base[i] : std::min(below, base[i]);
  }
  return nullptr;
}

// Reads one table's compression header at pos and moves pos past it.
const char* read_pairs(const View& f, uint64_t& pos, uint64_t positions, bool dtz, Pairs& d) {
  if (!f.has(pos, 2)) return TRUNCATED;
  d.flags = f.u8(pos);
  d.positions = positions;
  if (d.flags & 0x80) {
    // One value for every position.
    d.constant = true;
    if (!dtz && f.u8(pos + 1) > 4) return BAD_HEADER;
    pos += 2;
    return nullptr;
  }
  if (!f.has(pos, 12)) return TRUNCATED;
  d.block_bits = f.u8(pos + 1);
  d.idx_bits = f.u8(pos + 2);
  d.real_blocks = f.u32(pos + 4);
  d.blocks = d.real_blocks + f.u8(pos + 3);
  d.max_len = f.u8(pos + 8);
  d.min_len = f.u8(pos + 9);
  if (d.min_len < 1 || d.max_len < d.min_len || d.max_len > MAX_CODE_BITS) return BAD_HEADER;
  if (d.idx_bits < 1 || d.idx_bits > 31 || d.block_bits < 3 || d.block_bits > 31) return BAD_HEADER;
  const unsigned h = d.max_len - d.min_len + 1;
  if (!f.has(pos, 12 + 2 * h)) return TRUNCATED;
  const unsigned count = f.u16(pos + 10 + 2 * h);
  if (count == 0 || count >= MAX_SYMBOLS) return BAD_HEADER;
  const uint64_t symbols = pos + 12 + 2 * h;
  if (!f.has(symbols, 3 * count)) return TRUNCATED;
  if (const char* fault = read_symbols(f, symbols, count, dtz, d)) return fault;
  if (const char* fault = read_code(f, pos + 10, count, d)) return fault;
  const uint64_t cells = (positions + (uint64_t(1) << d.idx_bits) - 1) >> d.idx_bits;
  if (cells > UINT32_MAX) return BAD_HEADER;
  d.index_bytes = 6 * cells;
  d.size_bytes = 2 * d.blocks;
  d.data_bytes = d.real_blocks << d.block_bits;
  pos = symbols + 3 * count + (count & 1);
  return nullptr;
}

// The sparse index must point each cell's middle position at the block and
// offset where the block lengths put it, so that no probe walks off the blocks.
const char* check_index(const View& f, const Pairs& d) {
  const uint64_t cell = uint64_t(1) << d.idx_bits, cells = d.index_bytes / 6;
  uint64_t block = 0, before = 0;  // values in the blocks before 'block'
  for (uint64_t i = 0; i < cells; ++i) {
    const uint64_t at = d.index_at + 6 * i;
    const uint32_t target = f.u32(at);
    if (target >= d.blocks || target < block) return BAD_INDEX;  // padding blocks follow the real ones
    for (; block < target; ++block) before += f.u16(d.sizes_at + 2 * block) + 1;
    if (before + f.u16(at + 4) != i * cell + cell / 2) return BAD_INDEX;
  }
  // Cells past the last position may point into the padding blocks.
  uint64_t values = 0;
  for (uint64_t b = 0; b < d.real_blocks; ++b) values += f.u16(d.sizes_at + 2 * b) + 1;
  return values < d.positions ? BAD_INDEX : nullptr;
}

// Decodes a block as far as its last value, as a probe would, and requires
// that to stay within the block.
const char* check_block(const View& f, const Pairs& d, uint64_t block) {
  const uint64_t at = d.data_at + (block << d.block_bits), bits = uint64_t(8) << d.block_bits;
  int remaining = int(f.u16(d.sizes_at + 2 * block));
  uint64_t code = uint64_t(f.be32(at)) << 32 | f.be32(at + 4);
  uint64_t next = at + 8, used = 0;
  unsigned pending = 0;  // bits used since the last refill
  for (;;) {
    unsigned len = d.min_len;
    while (code < d.base[len]) ++len;
    const uint64_t sym = d.offset[len] + ((code - d.base[len]) >> (64 - len));
    used += len;
    if (used > bits) return BAD_BLOCK;
    if (remaining <= d.values[sym]) return nullptr;
    remaining -= d.values[sym] + 1;
    code <<= len;
    pending += len;
    if (pending >= 32) {
      pending -= 32;
      if (!f.has(next, 4)) return BAD_BLOCK;
      code |= uint64_t(f.be32(next)) << pending;
      next += 4;
    }
  }
}

// A probe decodes from a block's start up to (block length) x (longest code)
// bits; where that could pass the end of the file, the block is decoded here.
const char* check_last_blocks(const View& f, const Pairs& d) {
  const uint64_t reach = 12 + uint64_t(MAX_RUN_VALUES) * d.max_len / 8;
  for (uint64_t b = d.real_blocks; b-- > 0;) {
    const uint64_t start = d.data_at + (b << d.block_bits);
    if (start + reach <= f.size) break;
    const uint64_t worst = 12 + (uint64_t(f.u16(d.sizes_at + 2 * b)) + 1) * d.max_len / 8;
    if (start + worst > f.size) {
      if (const char* fault = check_block(f, d, b)) return fault;
    }
  }
  return nullptr;
}

// The distance-to-zeroing file's value maps: four per table with flag 2,
// bytes or (flag 16) 16-bit words, each a count and its entries.
const char* read_maps(const View& f, uint64_t& pos, const std::vector<Pairs*>& tables) {
  const uint64_t map = pos;
  for (const Pairs* d : tables) {
    if (!(d->flags & 2)) continue;
    const bool wide = d->flags & 16;
    if (wide) pos += pos & 1;
    for (int i = 0; i < 4; ++i) {
      if (!f.has(pos, wide ? 2 : 1)) return TRUNCATED;
      const uint64_t entries = wide ? f.u16(pos) : f.u8(pos);
      const uint64_t first = wide ? (pos - map) / 2 + 1 : pos - map + 1;
      // The library keeps map positions in 16 bits; a literal indexes the map.
      if (first > UINT16_MAX) return BAD_HEADER;
      const uint64_t width = wide ? 2 : 1;
      if (!f.has(map, (first + d->largest_literal + 1) * width)) return TRUNCATED;
      pos += width * (entries + 1);
    }
  }
  pos += pos & 1;
  return nullptr;
}

// A size that the header's structure refutes; where the header itself is
// cut short, only a lower bound of the size is known.
std::string size_fault(uint64_t size, uint64_t expected, bool exact = false) {
  return std::string(size < expected ? "truncated" : "longer than its header says") + " (" +
         std::to_string(size) + " bytes, " + (exact ? "" : "at least ") + std::to_string(expected) +
         " expected)";
}

// Why a table file cannot be given to the library, or "" when it can.
std::string table_fault(const View& f, const Material& m, bool dtz) {
  if (!f.has(0, 5)) return size_fault(f.size, 5 + CHECKSUM_BYTES);
  if (f.u32(0) != (dtz ? DTZ_MAGIC : WDL_MAGIC)) return "bad magic number";
  const unsigned flags = f.u8(4);
  if (bool(flags & 2) != m.pawns || (!dtz && bool(flags & 1) == m.symmetric)) {
    return "header does not match the file name";
  }
  const bool more_pawns = m.pawns && m.other > 0;
  const unsigned files = m.pawns ? 4 : 1, sides = !dtz && (flags & 1) ? 2 : 1;
  std::array<std::array<Pairs, 2>, 4> pairs;
  std::vector<Pairs*> tables;
  uint64_t pos = 5;
  std::array<std::array<uint64_t, 2>, 4> positions{};
  for (unsigned t = 0; t < files; ++t) {
    if (!f.has(pos, 1 + more_pawns + m.men)) return size_fault(f.size, pos + 1 + more_pawns + m.men);
    for (unsigned s = 0; s < sides; ++s) {
      positions[t][s] = indexed_positions(f, pos, 4 * s, t, m);
      if (positions[t][s] == 0) return BAD_HEADER;
    }
    pos += 1 + more_pawns + m.men;
  }
  pos += pos & 1;
  for (unsigned t = 0; t < files; ++t) {
    for (unsigned s = 0; s < sides; ++s) {
      const char* fault = read_pairs(f, pos, positions[t][s], dtz, pairs[t][s]);
      if (fault == TRUNCATED) return size_fault(f.size, pos + 2);
      if (fault) return fault;
      tables.push_back(&pairs[t][s]);
    }
  }
  if (dtz) {
    const char* fault = read_maps(f, pos, tables);
    if (fault == TRUNCATED) return size_fault(f.size, pos + 1);
    if (fault) return fault;
  }
  for (Pairs* d : tables) d->index_at = pos, pos += d->index_bytes;
  for (Pairs* d : tables) d->sizes_at = pos, pos += d->size_bytes;
  for (Pairs* d : tables) {
    pos = (pos + DATA_ALIGN - 1) / DATA_ALIGN * DATA_ALIGN;
    d->data_at = pos;
    pos += d->data_bytes;
  }
  pos = (pos + DATA_ALIGN - 1) / DATA_ALIGN * DATA_ALIGN;
  if (pos + CHECKSUM_BYTES != f.size) return size_fault(f.size, pos + CHECKSUM_BYTES, true);
  for (const Pairs* d : tables) {
    if (d->constant) continue;
    if (const char* fault = check_index(f, *d)) return fault;
    if (const char* fault = check_last_blocks(f, *d)) return fault;
  }
  return "";
}

// What tells a checked file from a changed or replaced one: writing or
// truncating a file moves its change time, replacing it its inode.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
};

Identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime);
}

// Why the file at path cannot be given to the library, or "" when it can
// (with the identity of the file checked in id). Only regular files are
// opened, and without blocking.
std::string file_fault(const std::string& path, const Material& m, bool dtz, Identity& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "not a regular file";
  }
  id = identity_of(st);
  const uint64_t size = uint64_t(st.st_size);
  if (size == 0) {
    close(fd);
    return size_fault(0, 5 + CHECKSUM_BYTES);
  }
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return std::string("cannot be mapped: ") + std::strerror(errno);
  std::string fault = table_fault(View{static_cast<const uint8_t*>(data), size}, m, dtz);
  munmap(data, size);
  return fault;
}

struct TableFile {
  std::string name;    // as the library asks for it, "KQvK.rtbw"
  std::string target;  // absolute path of the checked copy
  Identity id;         // of the checked copy
};

// What a scan of the path list found.
struct Scan {
  std::vector<TableFile> good;  // the first good copy of each file name
  // Whether the library may read the path itself: nothing was refused, every
  // directory could be listed and the library would open no file the checks
  // have not seen.
  bool plain = true;
};

// Checks the table files of the path list (directories separated by ':');
// each refused copy adds "file: reason" to refused.
Scan scan_path(std::string_view path, std::vector<std::string>* refused) {
  Scan scan;
  std::set<std::string> taken;
  while (!path.empty()) {
    const size_t colon = path.find(':');
    const std::string dir(path.substr(0, colon));
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) {
      scan.plain &= !dir.empty() && (errno == ENOENT || errno == ENOTDIR);
      continue;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string_view suffix = std::string_view(name).substr(name.size() < 5 ? 0 : name.size() - 5);
      const bool dtz = suffix == ".rtbz";
      if ((suffix != ".rtbw" && !dtz && suffix != ".rtbm") || taken.count(name)) continue;
      const std::optional<Material> m = material_of(std::string_view(name).substr(0, name.size() - 5));
      if (!m) continue;
      // Distance-to-mate tables are never probed, so not checked: the
      // library must not see them.
      if (suffix == ".rtbm") {
        scan.plain = false;
        continue;
      }
      const std::string file = dir.ends_with('/') ? dir + name : dir + "/" + name;
      Identity id;
      const std::string fault = file_fault(file, *m, dtz, id);
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::absolute(file, ec);
      if (!fault.empty() || ec) {
        if (refused) refused->push_back(file + ": " + (ec ? ec.message() : fault));
        scan.plain = false;
        continue;
      }
      taken.insert(name);
      scan.good.push_back({name, target.string(), id});
    }
  }
  return scan;
}

// ---------------------------------------------------------------------------
// The private directories of links. They must outlive the loaded tables (the
// library opens each file on its first probe) and must not outlive the
// program, whatever ends it: a signal handler removes them too, so their
// names sit in fixed buffers, each published by its flag. At most two exist
// at once, the loaded one and the one replacing it.

struct LinkDir {
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};
LinkDir LINK_DIRS[2];
LinkDir* LOADED_LINKS = nullptr;  // the one the library loaded; command thread only

// Removes a directory of links with system calls alone, so that a signal
// handler may do it: the entries are read raw and unlinked one by one.
void remove_link_dir(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buf[4096];
    ssize_t n;
    while ((n = getdents64(fd, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlinkat(fd, e->d_name, 0);
        at += e->d_reclen;
      }
    }
    close(fd);
  }
  rmdir(path);
}

void drop_links(LinkDir*& dir) {
  if (!dir) return;
  remove_link_dir(dir->path);
  dir->live.store(false, std::memory_order_release);
  dir = nullptr;
}

// A fresh directory (mkdtemp, so no one else's) holding a link to each file;
// none when it cannot be made.
LinkDir* make_links(const std::vector<TableFile>& files) {
  LinkDir* dir = LOADED_LINKS == &LINK_DIRS[0] ? &LINK_DIRS[1] : &LINK_DIRS[0];
  const char* tmp = std::getenv("TMPDIR");
  // The library would split a directory name at ':'.
  const bool usable = tmp && tmp[0] == '/' && !std::strchr(tmp, ':');
  const std::string name = std::string(usable ? tmp : "/tmp") + "/corvane-syzygy-XXXXXX";
  if (name.size() >= sizeof dir->path) return nullptr;
  std::memcpy(dir->path, name.c_str(), name.size() + 1);
  if (!mkdtemp(dir->path)) return nullptr;
  dir->live.store(true, std::memory_order_release);
  for (const TableFile& f : files) {
    if (symlink(f.target.c_str(), (std::string(dir->path) + "/" + f.name).c_str()) != 0) {
      drop_links(dir);
      return nullptr;
    }
  }
  return dir;
}

constexpr uint64_t FIRST_AND_LAST_RANK = 0xff000000000000ffULL;

// The library asserts on positions it cannot index (a missing king, the side
// not to move in check) and so would end the process: hand it legal
// positions within the loaded tables only.
bool probeable(const State& s) {
  if (s.men() > USABLE.load(std::memory_order_relaxed)) return false;
  if (std::popcount(s.boards[WhiteKing]) != 1 || std::popcount(s.boards[BlackKing]) != 1) return false;
  if ((s.boards[WhitePawn] | s.boards[BlackPawn]) & FIRST_AND_LAST_RANK) return false;
  return !s.in_check(!s.turn);
}

// The library's occupancy sets, en passant square and side to move.
struct Position {
  uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
  unsigned ep;
  bool turn;
};

Position position_of(const State& s) {
  auto both = [&](Kind k) { return s.boards[White + k] | s.boards[Black + k]; };
  Position p;
  p.white = s.sides[White];
  p.black = s.sides[Black];
  p.kings = both(King);
  p.queens = both(Queen);
  p.rooks = both(Rook);
  p.bishops = both(Bishop);
  p.knights = both(Knight);
  p.pawns = both(Pawn);
  p.ep = s.enpass > 0 ? unsigned(s.enpass) : 0;
  p.turn = s.turn == White;
  return p;
}

unsigned library_wdl(const Position& p, unsigned rule50) {
  return tb_probe_wdl(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns, rule50, 0,
                      p.ep, p.turn);
}

// ---------------------------------------------------------------------------
// First use of a table. The library opens, maps and sets up each table on
// its first probe, with no lock of its own, so threads probing together race
// there; and it trusts what it maps, which may have changed since the checks
// above passed. So each table's first use happens here, under FIRST_USE: the
// file the library will open is compared with the one checked, then one probe
// of a position that reads that table alone sets it up. A probe of a material
// waits until every table it may reach has been through this (a probe follows
// captures and promotions into other tables); after that it takes no lock.
// A file that changes after its first use is caught by the check before the
// next search, drop_changed_tables.

// Men other than the kings, by colour (White first) and kind, queen to pawn.
using Counts = std::array<uint8_t, 10>;
constexpr unsigned KINDS = Pawn - Queen + 1;
constexpr size_t count_index(Color c, Kind k) { return KINDS * c + (k - Queen); }
constexpr unsigned COUNT_BITS = 4;  // at most five such men

uint64_t key_of(const Counts& counts) {
  uint64_t key = 0;
  for (size_t i = 0; i < counts.size(); ++i) key |= uint64_t(counts[i]) << (COUNT_BITS * i);
  return key;
}

Counts counts_of(uint64_t key) {
  Counts counts;
  for (size_t i = 0; i < counts.size(); ++i) counts[i] = uint8_t(key >> (COUNT_BITS * i) & 0xf);
  return counts;
}

uint64_t material_key(const State& s) {
  uint64_t key = 0;
  for (Color c : {White, Black}) {
    for (unsigned k = Queen; k <= Pawn; ++k)
      key |= uint64_t(std::popcount(s.boards[c + Kind(k)])) << (COUNT_BITS * count_index(c, Kind(k)));
  }
  return key;
}

Counts flipped(const Counts& c) {
  Counts f;
  for (size_t i = 0; i < KINDS; ++i) f[i] = c[i + KINDS], f[i + KINDS] = c[i];
  return f;
}

// Whether captures and promotions can turn material from into material to:
// each side keeps at most its pawns, and every piece it gains is a promoted
// pawn.
bool reachable(const Counts& from, const Counts& to) {
  for (Color c : {White, Black}) {
    const size_t pawn = count_index(c, Pawn);
    if (to[pawn] > from[pawn]) return false;
    unsigned gained = 0;
    for (unsigned k = Queen; k < Pawn; ++k) {
      const size_t i = count_index(c, Kind(k));
      gained += to[i] > from[i] ? to[i] - from[i] : 0;
    }
    if (gained > unsigned(from[pawn] - to[pawn])) return false;
  }
  return true;
}

enum class Use : uint8_t { Unchecked, Ready, Refused };

// A table the library loaded, by the stem of its file names ("KRvKN": White
// has the first side).
struct Table {
  std::string stem;
  Counts counts{};
  bool has_dtz = false;
  std::string wdl_file, dtz_file;  // the checked copies, absolute
  Identity wdl_id, dtz_id;
  int wdl_fd = -1, dtz_fd = -1;  // kept open on a file in use, or -1
  Use wdl = Use::Unchecked;      // Ready: set up by the library
  Use dtz = Use::Unchecked;      // Ready: may be set up by a root probe
};

// Serialises the library's first uses of tables, and guards what follows.
std::mutex FIRST_USE;
std::vector<Table> TABLES;
std::string GIVEN;  // the path list the library searches

// What probes of a material may do, by material key: 0 not known yet, else
// key << 2 | READY or REFUSED. Written under FIRST_USE, read without it.
constexpr uint64_t READY = 1, REFUSED = 2;
constexpr unsigned SLOT_BITS = 13;  // more slots than materials of at most seven men
std::array<std::atomic<uint64_t>, size_t(1) << SLOT_BITS> MATERIALS;

size_t slot_of(uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ULL) >> (64 - SLOT_BITS)); }

uint64_t readiness(uint64_t key) {
  for (size_t i = slot_of(key), n = 0; n < MATERIALS.size(); i = (i + 1) % MATERIALS.size(), ++n) {
    const uint64_t v = MATERIALS[i].load(std::memory_order_acquire);
    if (v == 0) return 0;
    if (v >> 2 == key) return v & 3;
  }
  return 0;
}

void remember(uint64_t key, uint64_t value) {
  for (size_t i = slot_of(key), n = 0; n < MATERIALS.size(); i = (i + 1) % MATERIALS.size(), ++n) {
    if (MATERIALS[i].load(std::memory_order_relaxed) == 0) {
      MATERIALS[i].store(key << 2 | value, std::memory_order_release);
      return;
    }
  }
}

// The file the library will open for name, the first that opens on its path
// list, opened when it is still the one the checks passed; else -1.
int open_unchanged(const std::string& name, const Identity& id) {
  std::string_view rest = GIVEN;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;  // the library skips empty entries
    const int fd = open((std::string(dir) + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && same(identity_of(st), id)) return fd;
    close(fd);
    return -1;
  }
  return -1;
}

// The files in use are checked again before each search: through a
// descriptor kept open on each (one fstat, half the cost of a stat by name),
// up to this many descriptors; past them, by name.
constexpr unsigned MAX_KEPT_FILES = 256;
unsigned KEPT = 0;  // descriptors kept; FIRST_USE guards it

void keep(int& slot, int fd) {
  if (KEPT < MAX_KEPT_FILES) {
    slot = fd;
    ++KEPT;
  } else {
    close(fd);
  }
}

void let_go(int& slot) {
  if (slot < 0) return;
  close(slot);
  slot = -1;
  --KEPT;
}

// Whether a table file the library may have mapped is still as checked.
// A mapped file that is cut short or written over in place faults the probes
// that read it; one replaced under its name would not, but is left alone too.
bool intact(const std::string& file, int fd, const Identity& id) {
  struct stat st;
  return (fd >= 0 ? fstat(fd, &st) : stat(file.c_str(), &st)) == 0 && same(identity_of(st), id);
}

constexpr unsigned PLACEMENT_TRIES = 100000;

// A legal position of the material in which the side to move can capture
// nothing, so that a probe of it reads that table and no other; random
// placements from a fixed seed until one fits.
std::optional<Position> lone_position(const Counts& counts) {
  uint64_t seed = key_of(counts) * 0x9E3779B97F4A7C15ULL | 1;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (unsigned attempt = 0; attempt < PLACEMENT_TRIES; ++attempt) {
    State s = State::empty();
    auto put = [&](Piece p) {
      for (;;) {
        // Pawns stay off the first and last ranks.
        const unsigned sq = piece::kind(p) == Pawn ? 8 + unsigned(next() % 48) : unsigned(next() % 64);
        if (!piece::is_null(s.squares[sq])) continue;
        s.squares[sq] = p;
        s.boards[p] |= uint64_t(1) << sq;
        s.sides[piece::color(p)] |= uint64_t(1) << sq;
        return;
      }
    };
    put(WhiteKing);
    put(BlackKing);
    for (Color c : {White, Black}) {
      for (unsigned k = Queen; k <= Pawn; ++k)
        for (unsigned n = 0; n < counts[count_index(c, Kind(k))]; ++n) put(c + Kind(k));
    }
    for (Color turn : {White, Black}) {
      if (s.attacks_by(turn, s.occupancy()) & s.sides[!turn]) continue;
      s.turn = turn;
      return position_of(s);
    }
  }
  return std::nullopt;
}

// The first use of a table's win-draw-loss file: whether the library has it
// set up from the file that was checked.
bool set_up(Table& t) {
  const int fd = open_unchanged(t.stem + ".rtbw", t.wdl_id);
  if (fd < 0) return false;
  const std::optional<Position> p = lone_position(t.counts);
  if (!p || library_wdl(*p, 0) == TB_RESULT_FAILED) {
    close(fd);
    return false;
  }
  keep(t.wdl_fd, fd);
  return true;
}

// READY when every table that probes of the material may reach is set up,
// REFUSED when one of them cannot be. FIRST_USE must be held.
uint64_t prepare(uint64_t key) {
  if (const uint64_t known = readiness(key)) return known;
  const Counts from = counts_of(key);
  uint64_t result = READY;
  for (Table& t : TABLES) {
    if (!reachable(from, t.counts) && !reachable(from, flipped(t.counts))) continue;
    if (t.wdl == Use::Unchecked) t.wdl = set_up(t) ? Use::Ready : Use::Refused;
    if (t.wdl == Use::Refused) {
      result = REFUSED;
      break;
    }
  }
  remember(key, result);
  return result;
}

// Whether a win-draw-loss probe of the position may go to the library.
bool cleared(const State& s) {
  const uint64_t key = material_key(s);
  if (const uint64_t known = readiness(key)) return known == READY;
  std::lock_guard<std::mutex> lock(FIRST_USE);
  return prepare(key) == READY;
}

// The same for a root probe, which also reads the distance-to-zeroing file
// of the position's own material. FIRST_USE must be held.
bool root_cleared(const State& s) {
  const uint64_t key = material_key(s);
  if (prepare(key) != READY) return false;
  const Counts counts = counts_of(key);
  for (Table& t : TABLES) {
    if (t.counts != counts && flipped(t.counts) != counts) continue;
    if (t.has_dtz && t.dtz == Use::Unchecked) {
      const int fd = open_unchanged(t.stem + ".rtbz", t.dtz_id);
      t.dtz = fd >= 0 ? Use::Ready : Use::Refused;
      if (fd >= 0) keep(t.dtz_fd, fd);
    }
    return !t.has_dtz || t.dtz == Use::Ready;
  }
  return true;  // no table: the library fails the probe itself
}

Counts counts_named(const Material& m) {
  static constexpr Kind KIND_OF_CODE[KING_CODE] = {King, Pawn, Knight, Bishop, Rook, Queen};
  Counts counts{};
  for (Color c : {White, Black}) {
    for (unsigned code = PAWN_CODE; code < KING_CODE; ++code)
      counts[count_index(c, KIND_OF_CODE[code])] = m.count[code + c * BLACK_CODE];
  }
  return counts;
}

// The tables the library loads from the good files: those with a
// win-draw-loss file (the library ignores the others).
std::vector<Table> tables_of(const std::vector<TableFile>& files) {
  std::vector<Table> tables;
  for (const TableFile& f : files) {
    if (!f.name.ends_with(".rtbw")) continue;
    const std::string stem = f.name.substr(0, f.name.size() - 5);
    Table t;
    t.stem = stem;
    t.counts = counts_named(*material_of(stem));
    t.wdl_file = f.target;
    t.wdl_id = f.id;
    for (const TableFile& z : files) {
      if (z.name == stem + ".rtbz") t.has_dtz = true, t.dtz_file = z.target, t.dtz_id = z.id;
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// Loads the good tables found on path (releasing the old ones first) and
// sets the usable count. The library reads the path itself when every file
// on it passed the checks, else a private directory of links to the good
// ones. tb_free is never called: a later tb_init crashes after it.
bool load(std::string_view path, std::vector<std::string>* refused) {
  std::lock_guard<std::mutex> lock(FIRST_USE);
  USABLE.store(0, std::memory_order_relaxed);
  for (Table& t : TABLES) let_go(t.wdl_fd), let_go(t.dtz_fd);
  TABLES.clear();
  for (std::atomic<uint64_t>& m : MATERIALS) m.store(0, std::memory_order_relaxed);
  const bool nothing = path.empty() || path == "<empty>";
  const Scan scan = nothing ? Scan{} : scan_path(path, refused);
  // Without good tables the library is given the empty path: it loads
  // nothing, and no directory of links is made.
  const bool none = nothing || scan.good.empty();
  LinkDir* links = nullptr;
  if (!scan.plain && !none) {
    links = make_links(scan.good);
    if (!links) return false;
  }
  const std::string given = none ? "" : scan.plain ? std::string(path) : std::string(links->path);
  const bool ok = quietly([&] { return tb_init(given.c_str()); });
  drop_links(LOADED_LINKS);
  LOADED_LINKS = links;
  GIVEN = given;
  if (ok && !given.empty()) {
    TABLES = tables_of(scan.good);
    USABLE.store(TB_LARGEST, std::memory_order_relaxed);
  }
  return ok;
}

// The first legal move that matches the root result's move; none when a
// damaged table names a move the position does not have.
std::optional<Move> find_move(const MoveList& early, const MoveList& late, unsigned result) {
  const unsigned src = TB_GET_FROM(result), dst = TB_GET_TO(result), pro = TB_GET_PROMOTES(result);
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (unsigned(m.src) != src || unsigned(m.dst) != dst) continue;
      if (pro == TB_PROMOTES_NONE || (m.is_promotion() && unsigned(piece::kind(m.promotion)) == pro))
        return m;
    }
  }
  return std::nullopt;
}

}  // namespace

bool initialize_syzygy(std::string_view path, std::vector<std::string>* refused) {
  bool ok = false;
  if (path.find('\0') == std::string_view::npos) {
    ok = load(path, refused);
  } else {
    // Loaded tables stay as they are, but none is usable any more.
    USABLE.store(0, std::memory_order_relaxed);
  }
  global::enable_syzygy(ok);
  return ok;
}

void disable_syzygy() {
  // Loading nothing releases the tables in the one way the library survives.
  load("", nullptr);
  global::enable_syzygy(false);
}

void drop_changed_tables(std::vector<std::string>* changed) {
  std::lock_guard<std::mutex> lock(FIRST_USE);
  bool dropped = false;
  auto check = [&](Use& use, const std::string& file, int& fd, const Identity& id) {
    if (use != Use::Ready || intact(file, fd, id)) return;
    use = Use::Refused;
    let_go(fd);
    dropped = true;
    if (changed) changed->push_back(file + ": changed since it was checked");
  };
  for (Table& t : TABLES) {
    check(t.wdl, t.wdl_file, t.wdl_fd, t.wdl_id);
    check(t.dtz, t.dtz_file, t.dtz_fd, t.dtz_id);
  }
  // Every material is decided afresh: those that reach a dropped table are
  // refused at their next probe.
  if (dropped) {
    for (std::atomic<uint64_t>& m : MATERIALS) m.store(0, std::memory_order_relaxed);
  }
}

void remove_links() {
  for (LinkDir& d : LINK_DIRS) {
    if (d.live.load(std::memory_order_acquire)) remove_link_dir(d.path);
  }
}

uint32_t syzygy_support() { return USABLE.load(std::memory_order_relaxed); }

std::optional<int16_t> probe_syzygy_wdl(const State& state, int16_t height) {
  if (!probeable(state) || !cleared(state)) return std::nullopt;
  switch (library_wdl(position_of(state), state.dfz)) {
    case TB_LOSS: return int16_t(height - score::SYZYGY_WIN);
    case TB_BLESSED_LOSS:
    case TB_DRAW:
    case TB_CURSED_WIN: return int16_t(0);
    case TB_WIN: return int16_t(score::SYZYGY_WIN - height);
    default: return std::nullopt;
  }
}

namespace {

// Damaged distances could make a line cycle; no real line comes near this.
constexpr unsigned MAX_LINE_PLIES = 1024;

std::optional<std::pair<int16_t, std::vector<Move>>> probe_line(State& state, unsigned ply) {
  // Root probe.
  if (!probeable(state) || ply >= MAX_LINE_PLIES || !root_cleared(state)) return std::nullopt;
  const Position p = position_of(state);
  const unsigned result = tb_probe_root(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights,
                                        p.pawns, state.dfz, 0, p.ep, p.turn);
  if (result == TB_RESULT_FAILED) return std::nullopt;
  // Score from the code and the distance to zeroing.
  const unsigned wdl = TB_GET_WDL(result), dtz = TB_GET_DTZ(result);
  int16_t score;
  switch (wdl) {
    case TB_LOSS: score = int16_t(int(dtz) - score::SYZYGY_WIN); break;
    case TB_BLESSED_LOSS:
    case TB_DRAW:
    case TB_CURSED_WIN: score = 0; break;
    case TB_WIN: score = int16_t(score::SYZYGY_WIN - int(dtz)); break;
    default: return std::nullopt;  // a damaged table
  }
  // The game may be over already.
  auto [early, late] = state.legal_moves();
  if (early.empty() && late.empty()) {
    return std::pair<int16_t, std::vector<Move>>{int16_t(state.incheck ? -score::MATE : 0), {}};
  }
  // The library's move; a draw needs no more.
  const std::optional<Move> found = find_move(early, late, result);
  if (!found) return std::nullopt;
  const Move m = *found;
  std::vector<Move> line{m};
  if (score == 0) return std::pair{score, line};
  // Follow the tables to the end; only the root's score is kept.
  const SavedMetadata saved = state.save();
  state.apply(m);
  auto rest = probe_line(state, ply + 1);
  state.undo(m);
  state.restore(saved);
  if (rest) line.insert(line.end(), rest->second.begin(), rest->second.end());
  return std::pair{score, line};
}

}  // namespace

std::optional<std::pair<int16_t, std::vector<Move>>> probe_syzygy_line(State& state) {
  // Root probes are rare: each holds the lock throughout, so that the
  // distance-to-zeroing files are set up by one probe at a time.
  std::lock_guard<std::mutex> lock(FIRST_USE);
  return probe_line(state, 0);
}

}  // namespace corvane::syzygy
