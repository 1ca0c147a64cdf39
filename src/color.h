#pragma once
#include <cstdint>

namespace corvane {

// Side to move and piece owner; indexes two-element arrays (White first).
enum Color : uint8_t { White = 0, Black = 1 };

constexpr Color operator!(Color c) { return Color(c ^ 1); }

}  // namespace corvane
