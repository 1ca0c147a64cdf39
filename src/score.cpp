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

// Mate scores are 25000 - p (mating in p plies) and p - 25000 (mated in p);
// the texts count the mating side's moves, truncating toward zero.
std::string format_score(int16_t s) {
  if (s == -32767) return "LOWEST";
  if (s == -32768) return "INVALID";
  if (s == 32767) return "HIGHEST";
  if (s > 10000) return "#+" + std::to_string((25001 - s) / 2);
  if (s < -10000) return "#-" + std::to_string((s + 25001) / 2);
  if (s == 0) return "0.00";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%+.2f", double(float(s) / 100.0f));
  return buf;
}

std::string format_uci_score(int16_t s) {
  if (s == -25000) return "mate 0";
  if (s > 10000) return "mate " + std::to_string((25001 - s) / 2);
  if (s < -10000) return "mate -" + std::to_string((s + 25001) / 2);
  return "cp " + std::to_string(s);
}

}  // namespace corvane::score
