#pragma once
#include <cstdint>

namespace corvane::movegen {

// Filters the quiet list only: a quiet move is kept when (1 if it gives check,
// else 0) >= the selectivity.
enum Selectivity : uint8_t { Everything = 0, ActiveOnly = 1, GainfulOnly = 2 };

}  // namespace corvane::movegen
