// Rewrites the score field of a positions file as a blend of the searched
// score and the game's outcome, for training on what wins games as well as
// on what the search saw. The blend is taken where the trainer measures its
// error, on the compressed scale c(x) = 2x / (|x| + 1) (x in pawns, c in
// (-2, 2)): c' = (1 - LAMBDA) c(score) + LAMBDA * 2 * outcome (+1 White won,
// 0 drawn, -1 Black won), written back as the score whose compression is c'.
// Records without a score or an outcome are copied as they are.
//
//   blend_labels INPUT OUTPUT LAMBDA
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "score.h"
#include "state.h"
#include "util.h"

using namespace corvane;

namespace {

// The largest blend below 2 that a 16-bit centipawn score can express.
constexpr double MAX_PAWNS = 327.0;

double compress(double pawns) { return 2.0 * pawns / (std::fabs(pawns) + 1.0); }
double expand(double c) { return c / (2.0 - std::fabs(c)); }

int16_t blend(int16_t score, score::Outcome outcome, double lambda) {
  if (score == score::NO_SCORE || outcome == score::Outcome::Unknown) return score;
  const double c = (1.0 - lambda) * compress(score / 100.0) + lambda * 2.0 * double(int(outcome));
  const double pawns =
      std::fmax(-MAX_PAWNS, std::fmin(MAX_PAWNS, expand(std::fmax(-1.999, std::fmin(1.999, c)))));
  return int16_t(std::lround(pawns * 100.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: blend_labels INPUT OUTPUT LAMBDA\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const double lambda = std::strtod(argv[3], &end);
  if (end == argv[3] || *end != '\0' || !(lambda >= 0.0 && lambda <= 1.0)) {
    std::fputs("LAMBDA must be a number from 0 to 1\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  std::string line;
  uint64_t blended = 0, copied = 0;
  while (std::getline(in, line)) {
    Result<MiniState> mini = MiniState::from_quick(util::trim(line));
    if (!mini) {
      out << line << '\n';
      copied++;
      continue;
    }
    mini.value.score = blend(mini.value.score, mini.value.outcome(), lambda);
    out << mini.value.to_quick() << '\n';
    blended++;
  }
  out.flush();
  if (!out) {
    std::fprintf(stderr, "%s: write failed\n", argv[2]);
    return 1;
  }
  std::printf("blended %llu copied %llu lambda %g\n", (unsigned long long)blended, (unsigned long long)copied,
              lambda);
  return 0;
}
