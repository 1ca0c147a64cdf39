#pragma once
#include <cstddef>
#include <cstdint>

namespace corvane::nnue {

// First-layer body of a king square seen from its own side (White's square
// as it is, Black's XOR 56): e1 is 0, ranks 4-8 are 4, the rest of the first
// three ranks come from the packed 2-bit map.
constexpr size_t king_region(size_t idx) {
  if (idx == 4) return 0;
  if (idx > 23) return 4;
  return ((0xe95fa9578857ULL >> (2 * idx)) & 3) + 1;
}

}  // namespace corvane::nnue
