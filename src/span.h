#pragma once
#include <cstdint>

namespace corvane::span {

// Square-pair tables, [first][second], symmetric. Constant data.
//   CRUX_SPAN: squares strictly between two squares on one rank or file.
//   SALT_SPAN: the same along a diagonal.
//   LINE_SPAN: CRUX_SPAN | SALT_SPAN.
//   LINE_THRU: the whole edge-to-edge line through two distinct aligned squares.
extern const uint64_t CRUX_SPAN[64][64];
extern const uint64_t SALT_SPAN[64][64];
extern const uint64_t LINE_SPAN[64][64];
extern const uint64_t LINE_THRU[64][64];

}  // namespace corvane::span
