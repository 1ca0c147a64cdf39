#pragma once
#include <cstdint>
#include <string>

namespace corvane::score {

// Result of a game.
enum class Outcome : int8_t { Unknown = -128, Black = -1, Draw = 0, White = 1 };

// One character: "*", "b", "d" or "w".
char outcome_char(Outcome o);

// Texts of a score for a person ("+1.50", "#+3", "LOWEST") and for an info
// line ("cp 35", "mate -1").
std::string format_score(int16_t s);
std::string format_uci_score(int16_t s);

}  // namespace corvane::score
