#pragma once
#include <cstdint>
#include <string>

namespace corvane::score {

// The score scale: centipawns from the side to move's view.
// Ordinary scores (network, endgame rules, Syzygy results) lie within
// +-ORDINARY_BAND; beyond it, out to +-MATE, lies the mate band.
inline constexpr int ORDINARY_BAND = 10000;
// MATE - p: the side to move mates in p plies; p - MATE: it is mated in p
// plies; -MATE: it is checkmated now.
inline constexpr int MATE = 25000;
// A Syzygy win found h plies from the root scores SYZYGY_WIN - h (a loss
// h - SYZYGY_WIN): the top of the ordinary band, below every mate.
inline constexpr int SYZYGY_WIN = ORDINARY_BAND;
// From +-DECISIVE outwards a score is decided: won endings by the endgame
// rules, Syzygy results and mates. Margin pruning stops there, where a
// margin of material means nothing.
inline constexpr int DECISIVE = 8000;
// Beyond +-MATE_LIKE a score is taken to depend on the distance from the
// root: the table stores it counted from its node instead, and no singular
// test is run on it.
inline constexpr int MATE_LIKE = 8999;
// The bounds of the open search window, above and below every real score.
inline constexpr int INFINITE = 32767;
// The no-score mark: the result of an aborted search, and the empty score
// of a training record.
inline constexpr int NO_SCORE = -32768;

// Result of a game.
enum class Outcome : int8_t { Unknown = -128, Black = -1, Draw = 0, White = 1 };

// One character: "*", "b", "d" or "w".
char outcome_char(Outcome o);

// Texts of a score for a person ("+1.50", "#+3", "LOWEST") and for an info
// line ("cp 35", "mate -1").
std::string format_score(int16_t s);
std::string format_uci_score(int16_t s);

}  // namespace corvane::score
