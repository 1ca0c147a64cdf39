/*
 * Turns game outcomes and 16-bit scores into text, for people and for info lines.
 */
#include "score.h"

#include <cstdio>

namespace corvane::score {

char outcome_char(Outcome o) {
  switch (o) {
    case Outcome::Unknown: return '*';
    case Outcome::Black: return 'b';
    case Outcome::Draw: return 'd';
    case Outcome::White: return 'w';
  }
  return '*';
}

// The mate band's texts count the mating side's moves, (plies + 1) / 2,
// truncating toward zero.
std::string format_score(int16_t s) {
  // The three marks lie outside the ordinary band, so they must be caught before the mate tests.
  if (s == -INFINITE) return "LOWEST";
  if (s == NO_SCORE) return "INVALID";
  if (s == INFINITE) return "HIGHEST";
  // Mate in 3 plies is 24997, and (25001 - 24997) / 2 gives "#+2".
  if (s > ORDINARY_BAND) return "#+" + std::to_string((MATE + 1 - s) / 2);
  if (s < -ORDINARY_BAND) return "#-" + std::to_string((s + MATE + 1) / 2);
  if (s == 0) return "0.00";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%+.2f", double(float(s) / 100.0f));
  return buf;
}

std::string format_uci_score(int16_t s) {
  // Without this case the mated side's score would print as "mate -0".
  if (s == -MATE) return "mate 0";
  if (s > ORDINARY_BAND) return "mate " + std::to_string((MATE + 1 - s) / 2);
  if (s < -ORDINARY_BAND) return "mate -" + std::to_string((s + MATE + 1) / 2);
  return "cp " + std::to_string(s);
}

}  // namespace corvane::score
