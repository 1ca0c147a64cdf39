// Measures how well a weight file survives quantisation: the weights whose
// 16-bit image saturates, and the largest difference between the 16-bit
// evaluation the search uses and the floating-point one over the first
// positions of a positions file.
//
//   quant_check NETWORK POSITIONS [COUNT]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "dest.h"
#include "nnue.h"
#include "quant.h"
#include "state.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: quant_check NETWORK POSITIONS [COUNT]\n", stderr);
    return 2;
  }
  uint64_t limit = 4000;
  if (argc == 4) {
    std::optional<uint64_t> v = util::parse_unsigned(argv[3]);
    if (!v) {
      std::fputs("COUNT must be an unsigned number\n", stderr);
      return 2;
    }
    limit = *v;
  }
  dest::generate_tables();
  nnue::LoadResult r = nnue::Network::load(argv[1]);
  if (!r.network) {
    std::fprintf(stderr, "%s: %s\n", argv[1], r.error->debug().c_str());
    return 1;
  }
  nnue::NETWORK = *r.network;
  quant::initialize_quantized();
  const Clamped c = count_clamped(nnue::NETWORK);

  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[2]);
    return 1;
  }
  std::string line;
  uint64_t n = 0;
  double max_diff = 0, sum_diff = 0;
  while (n < limit && std::getline(in, line)) {
    Result<MiniState> mini = MiniState::from_quick(util::trim(line));
    if (!mini) continue;
    Result<State> s = State::from(mini.value);
    if (!s) continue;
    s.value.initialize_nnue();
    const double fixed = s.value.evaluate();
    const double exact = nnue::NETWORK.evaluate(s.value, s.value.head_index());
    const double diff = std::fabs(fixed - exact) * 100.0;  // pawns to centipawns
    max_diff = std::max(max_diff, diff);
    sum_diff += diff;
    n++;
  }
  std::printf(
      "clamped %zu (w1 %zu b1 %zu w2 %zu b2 %zu)  positions %llu  max_diff_cp %.2f  mean_diff_cp %.3f\n",
      c.total(), c.w1, c.b1, c.w2, c.b2, (unsigned long long)n, max_diff, n ? sum_diff / double(n) : 0.0);
  return 0;
}
