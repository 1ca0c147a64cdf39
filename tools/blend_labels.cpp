// Rewrites the score field of a positions file as a blend of the searched
// score and the game's outcome, for training on what wins games as well as
// on what the search saw. The blend is taken where the trainer measures its
// error, on the compressed scale c(x) = 2x / (|x| + 1) (x in pawns, c in
// (-2, 2)): c' = (1 - LAMBDA) c(score) + LAMBDA * 2 * outcome (+1 White won,
// 0 drawn, -1 Black won), written back as the score whose compression is c'.
// Records without a score or an outcome are copied as they are. The input is
// read as the trainer reads it: a line that is no position is refused, with
// its number, and nothing is written.
//
//   blend_labels INPUT OUTPUT LAMBDA
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dest.h"
#include "import.h"
#include "score.h"
#include "state.h"
#include "tool_args.h"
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

// Whether the two paths name one file (links followed), which rewriting
// would empty before it is read.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int fail(const char* path, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", path, what.c_str());
  return 1;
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
  const char* input = argv[1];
  const char* output = argv[2];
  if (same_file(input, output)) return fail(output, "is the input file; write the blend to another file");
  dest::generate_tables();
  std::unique_ptr<import::QuickReader> reader;
  if (IoStatus e = import::QuickReader::open(input, reader)) {
    tools::report(input, *e);
    return 1;
  }
  std::FILE* out = std::fopen(output, "w");
  if (!out) return fail(output, std::string("cannot be written: ") + std::strerror(errno));
  // A failure leaves no output that a trainer could take for the blend.
  auto abandon = [&](const char* path, const std::string& what) {
    std::fclose(out);
    std::remove(output);
    return fail(path, what);
  };
  std::string text;
  uint64_t blended = 0, copied = 0;
  while (std::optional<import::QuickItem> item = reader->next()) {
    if (item->error) return abandon(input, item->error->debug());
    MiniState record = item->record;
    if (Result<State> s = State::from(record); !s)
      return abandon(input, std::to_string(reader->line) + ": " + s.error);
    const bool labelled = record.score != score::NO_SCORE && record.outcome() != score::Outcome::Unknown;
    (labelled ? blended : copied)++;
    record.score = blend(record.score, record.outcome(), lambda);
    text.clear();
    import::append_positions_line(text, record);
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) break;
  }
  if (std::ferror(out) || std::fflush(out) != 0) return abandon(output, "write failed");
  if (std::fclose(out) != 0) {
    std::remove(output);
    return fail(output, "write failed");
  }
  if (blended + copied == 0) {
    std::remove(output);
    return fail(input, "holds no record");
  }
  std::printf("blended %llu copied %llu lambda %g\n", (unsigned long long)blended, (unsigned long long)copied,
              lambda);
  return 0;
}
