#pragma once
// The material bootstrap network, built as scripts/make_bootstrap_nnue.py
// builds it, for tests whose fixtures need exact material scores whatever
// network is built in. A Bootstrap makes it the current network and puts the
// previous one back when it goes out of scope.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "nnue.h"
#include "quant.h"

namespace corvane::test {

namespace bootstrap_detail {

constexpr double UNIT = 2.0;  // pawns per hidden neuron
constexpr size_t NEURONS = 53, OWN = 0, OTHER = 64;
constexpr int STEPS[8][2] = {{-15, 8}, {-7, 4}, {-3, 2}, {-1, 1}, {0, 1}, {1, 2}, {3, 4}, {7, 8}};
constexpr double PAWN_RANK[8] = {0.0, 0.0, 0.05, 0.1, 0.2, 0.4, 0.7, 0.0};

inline double centrality(int sq) {
  const double f = sq % 8, r = sq / 8;
  return 3.5 - std::max(std::abs(f - 3.5), std::abs(r - 3.5));
}

// Pawns of a piece of `kind` (King 0 .. Pawn 5) on `sq`, seen from its owner.
inline double piece_value(int kind, int sq) {
  const int f = sq % 8, r = sq / 8;
  switch (kind) {
    case 0: return 0.0;
    case 1: return 9.0 + 0.02 * centrality(sq);
    case 2: return 5.0 + (r == 6 ? 0.1 : 0.0);
    case 3: return 3.1 + 0.04 * centrality(sq);
    case 4: return 2.9 + 0.08 * centrality(sq);
    default:
      if (r == 0 || r == 7) return 0.0;
      return 1.0 + PAWN_RANK[r] + ((f == 3 || f == 4) && (r == 3 || r == 4) ? 0.1 : 0.0);
  }
}

}  // namespace bootstrap_detail

inline std::unique_ptr<nnue::Network> bootstrap_network() {
  using namespace bootstrap_detail;
  auto net = std::make_unique<nnue::Network>();
  std::memset(net.get(), 0, sizeof(nnue::Network));
  for (nnue::NetworkBody& body : net->rn) {
    for (int kind = 0; kind < 6; kind++) {
      for (int sq = 0; sq < 64; sq++) {
        const float v = float(piece_value(kind, sq) / UNIT);
        for (size_t j = 0; j < NEURONS; j++) {
          body.w1[0][64 * kind + sq][OWN + j] = v;
          body.w1[1][64 * kind + sq][OTHER + j] = v;
        }
      }
    }
    for (size_t j = 0; j < NEURONS; j++)
      body.b1[OWN + j] = body.b1[OTHER + j] = j ? -float(j) : 0.0f;  // +0, as the script writes
  }
  for (nnue::NetworkHead& head : net->hd) {
    for (size_t k = 0; k < 8; k++) {
      const double start = STEPS[k][0], width = STEPS[k][1];
      const float w = float(UNIT / 2 / width);
      for (size_t j = 0; j < NEURONS; j++) {
        head.w2[k][0][OWN + j] = head.w2[k][1][OTHER + j] = w;
        head.w2[k][0][OTHER + j] = head.w2[k][1][OWN + j] = -w;
      }
      head.w3[k] = float(width);
      head.b2[k] = start ? float(-start / width) : 0.0f;
    }
    head.b3 = float(STEPS[0][0]);
  }
  return net;
}

struct Bootstrap {
  std::unique_ptr<nnue::Network> saved = std::make_unique<nnue::Network>();
  Bootstrap() {
    std::memcpy(saved.get(), &nnue::NETWORK, sizeof(nnue::Network));
    std::unique_ptr<nnue::Network> net = bootstrap_network();
    std::memcpy(&nnue::NETWORK, net.get(), sizeof(nnue::Network));
    quant::initialize_quantized();
  }
  ~Bootstrap() {
    std::memcpy(&nnue::NETWORK, saved.get(), sizeof(nnue::Network));
    quant::initialize_quantized();
  }
  Bootstrap(const Bootstrap&) = delete;
  Bootstrap& operator=(const Bootstrap&) = delete;
};

}  // namespace corvane::test
