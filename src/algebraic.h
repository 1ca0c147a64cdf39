#pragma once
#include <string>
#include <string_view>

#include "color.h"
#include "movetype.h"
#include "util.h"

namespace corvane {
struct State;
}

namespace corvane::algebraic {

// File letter and rank digit of a square 0-63 ("e4"); any other value is a
// programming error that ends the thread. Takes int so that both signed and
// unsigned 8-bit squares convert without ambiguity.
std::string square(int sq);

// "White" or "Black".
const char* color_name(Color c);

// The legal move named in long algebraic form ("e2e4", "e7e8q").
Result<Move> parse_long(const State& state, std::string_view text);
// The legal move named in short algebraic form ("Nf3", "exd5", "O-O", "e8=Q+").
Result<Move> parse_short(const State& state, std::string_view text);

}  // namespace corvane::algebraic
