// Measures how well a weight file survives quantisation: the weights whose
// 16-bit image saturates, and the largest difference between the 16-bit
// evaluation the search uses and the floating-point one over the first
// positions of a positions file, and both evaluations' error against the
// records' scores (the trainer's measure: mean squared difference on the
// compressed scale), which on positions the network never saw tells how well
// it generalises; and the 16-bit evaluation's error against the games'
// outcomes (half the compressed White-view score against +1, 0, -1), which
// tells how much of what wins games it knows. A file without a position, or
// with a line that is none, is refused.
//
//   quant_check NETWORK POSITIONS [COUNT]
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "dest.h"
#include "import.h"
#include "nnue.h"
#include "quant.h"
#include "score.h"
#include "state.h"
#include "tool_args.h"
#include "util.h"

using namespace corvane;

namespace {

// Weights whose scaled value lies outside the 16-bit range.
size_t saturated(const float* w, size_t n, float scale) {
  size_t count = 0;
  for (size_t i = 0; i < n; i++) {
    const float y = std::round(w[i] * scale);
    if (!(y >= -32768.0f && y <= 32767.0f)) count++;
  }
  return count;
}

struct Clamped {
  size_t w1 = 0, b1 = 0, w2 = 0, b2 = 0;
  size_t total() const { return w1 + b1 + w2 + b2; }
};

Clamped count_clamped(const nnue::Network& net) {
  Clamped c;
  for (const nnue::NetworkBody& body : net.rn) {
    c.w1 += saturated(&body.w1[0][0][0], 2 * nnue::ROWS * nnue::HIDDEN, 512.0f);
    c.b1 += saturated(body.b1, nnue::HIDDEN, 512.0f);
  }
  for (const nnue::NetworkHead& head : net.hd) {
    c.w2 += saturated(&head.w2[0][0][0], nnue::OUTPUTS * 2 * nnue::HIDDEN, 2048.0f);
    c.b2 += saturated(head.b2, nnue::OUTPUTS, 32.0f);
  }
  return c;
}

// Largest first-layer sum of a position in the floating-point network: the
// 16-bit accumulators hold up to 64 (they wrap beyond).
float largest_sum(const nnue::Network& net, const State& state) {
  float largest = 0;
  for (Color p : {White, Black}) {
    const size_t rdx =
        nnue::king_region(p == White ? state.king_square(White) : state.king_square(Black) ^ 56);
    const nnue::NetworkBody& body = net.rn[rdx];
    float sum[nnue::HIDDEN];
    std::copy(body.b1, body.b1 + nnue::HIDDEN, sum);
    for (Color c : {White, Black}) {
      for (unsigned kind = King; kind <= Pawn; kind++) {
        for (uint64_t bb = state.boards[c + Kind(kind)]; bb != 0; bb &= bb - 1) {
          const unsigned sq = unsigned(std::countr_zero(bb));
          const float* row = body.w1[c == p ? 0 : 1][64 * kind + (c == White ? sq : sq ^ 56)];
          for (size_t n = 0; n < nnue::HIDDEN; n++) sum[n] += row[n];
        }
      }
    }
    for (float v : sum) largest = std::max(largest, std::fabs(v));
  }
  return largest;
}

// Largest output weight: it scales the rounding of the intermediate layer.
float largest_w3(const nnue::Network& net) {
  float largest = 0;
  for (const nnue::NetworkHead& head : net.hd)
    for (float w : head.w3) largest = std::max(largest, std::fabs(w));
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: quant_check NETWORK POSITIONS [COUNT]\n", stderr);
    return 2;
  }
  const std::optional<uint64_t> count = tools::count_argument(argc, argv, 3, 4000);
  if (!count) return 2;
  const uint64_t limit = *count;
  dest::generate_tables();
  nnue::LoadResult r = nnue::Network::load(argv[1]);
  if (!r.network) {
    tools::report(argv[1], *r.error);
    return 1;
  }
  nnue::NETWORK = *r.network;
  quant::initialize_quantized();
  const Clamped c = count_clamped(nnue::NETWORK);

  std::unique_ptr<import::QuickReader> reader;
  if (IoStatus e = import::QuickReader::open(argv[2], reader)) {
    tools::report(argv[2], *e);
    return 1;
  }
  uint64_t n = 0;
  double max_diff = 0, sum_diff = 0, max_sum = 0, err_fixed = 0, err_exact = 0;
  double err_outcome = 0;
  uint64_t scored = 0, decided = 0;
  while (n < limit) {
    std::optional<import::QuickItem> mini = reader->next();
    if (!mini) break;
    if (mini->error) {
      tools::report(argv[2], *mini->error);
      return 1;
    }
    Result<State> s = State::from(mini->record);
    if (!s) {
      std::fprintf(stderr, "%s: %zu: %s\n", argv[2], reader->line, s.error);
      return 1;
    }
    s.value.initialize_nnue();
    const double fixed = s.value.evaluate();
    const double exact = nnue::NETWORK.evaluate(s.value, s.value.head_index());
    const double diff = std::fabs(fixed - exact) * 100.0;  // pawns to centipawns
    max_diff = std::max(max_diff, diff);
    max_sum = std::max(max_sum, double(largest_sum(nnue::NETWORK, s.value)));
    sum_diff += diff;
    if (mini->record.score != score::NO_SCORE) {
      const float target = float(mini->record.score) / 100.0f * (mini->record.turn() == White ? 1.0f : -1.0f);
      const double t = util::harsh_compress(target);
      err_fixed += std::pow(util::harsh_compress(float(fixed)) - t, 2);
      err_exact += std::pow(util::harsh_compress(float(exact)) - t, 2);
      scored++;
    }
    if (mini->record.outcome() != score::Outcome::Unknown) {
      const float white = float(fixed) * (mini->record.turn() == White ? 1.0f : -1.0f);
      err_outcome += std::pow(util::harsh_compress(white) / 2.0 - double(int(mini->record.outcome())), 2);
      decided++;
    }
    n++;
  }
  if (n == 0) return tools::no_positions(argv[2], limit);
  std::printf(
      "clamped %zu (w1 %zu b1 %zu w2 %zu b2 %zu)  positions %llu  max_diff_cp %.2f  mean_diff_cp %.3f  "
      "max_first_sum %.2f  max_w3 %.3f  label_error_16bit %.6f  label_error_float %.6f  outcome_error %.6f\n",
      c.total(), c.w1, c.b1, c.w2, c.b2, (unsigned long long)n, max_diff, n ? sum_diff / double(n) : 0.0,
      max_sum, double(largest_w3(nnue::NETWORK)), scored ? err_fixed / double(scored) : 0.0,
      scored ? err_exact / double(scored) : 0.0, decided ? err_outcome / double(decided) : 0.0);
  return 0;
}
