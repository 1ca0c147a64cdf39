#pragma once
// Shared fixtures of the evaluation tests: positions, random networks, and a
// guard that puts the process-wide networks back after a test changes them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "nnue.h"
#include "quant.h"
#include "state.h"
#include "test_support.h"

namespace corvane::evaltest {

using test::fen;
using test::position;

// Small deterministic generator, independent of the process-wide one.
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ULL + 1) {}
  uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 11;
  }
  // Uniform in [-r, r).
  float uniform(float r) { return float(double(next() % (1u << 24)) / double(1u << 23) - 1.0) * r; }
  int16_t i16() { return int16_t(next()); }
  uint64_t below(uint64_t n) { return next() % n; }
};

// Weights of a network with every layer in use. First-layer weights around
// ±0.5 pawn make accumulator lanes both positive and negative and, summed
// over 32 pieces, exceed the 16-bit range now and then (wrapping).
inline std::unique_ptr<nnue::Network> random_network(uint64_t seed, float w1_range = 0.5f) {
  auto net = std::make_unique<nnue::Network>();
  Lcg g(seed);
  for (auto& b : net->rn) {
    for (auto& side : b.w1)
      for (auto& row : side)
        for (float& w : row) w = g.uniform(w1_range);
    for (float& w : b.b1) w = g.uniform(0.5f);
  }
  for (auto& h : net->hd) {
    for (auto& k : h.w2)
      for (auto& half : k)
        for (float& w : half) w = g.uniform(0.05f);
    for (float& w : h.w3) w = g.uniform(1.0f);
    for (float& w : h.b2) w = g.uniform(1.0f);
    h.b3 = g.uniform(0.5f);
  }
  return net;
}

// Restores NETWORK and QUANTIZED when the test ends.
class NetworkGuard : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::make_unique<nnue::Network>();
    std::memcpy(saved_.get(), &nnue::NETWORK, sizeof(nnue::Network));
  }
  void TearDown() override {
    std::memcpy(&nnue::NETWORK, saved_.get(), sizeof(nnue::Network));
    quant::initialize_quantized();
  }
  // Makes `net` the current network in both forms.
  static void install(const nnue::Network& net) {
    std::memcpy(&nnue::NETWORK, &net, sizeof(nnue::Network));
    quant::initialize_quantized();
  }

 private:
  std::unique_ptr<nnue::Network> saved_;
};

// Bit pattern of a float, for exact comparisons.
inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The colour-flipped mirror of a FEN: ranks reversed, colours and the side
// to move exchanged, castling and en passant mirrored.
inline std::string flip_fen(const std::string& text) {
  std::string fields[6];
  size_t n = 0, pos = 0;
  while (n < 6 && pos <= text.size()) {
    size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) sp = text.size();
    fields[n++] = text.substr(pos, sp - pos);
    pos = sp + 1;
  }
  auto swap_case = [](char c) { return char(std::isupper(c) ? std::tolower(c) : std::toupper(c)); };
  std::string ranks[8];
  size_t r = 0;
  for (char c : fields[0]) {
    if (c == '/')
      r++;
    else
      ranks[r] += std::isalpha(c) ? swap_case(c) : c;
  }
  std::string out;
  for (int i = 7; i >= 0; i--) out += ranks[i] + (i > 0 ? "/" : "");
  out += fields[1] == "w" ? " b " : " w ";
  std::string castle;
  for (char c : std::string("KQkq"))
    if (fields[2].find(swap_case(c)) != std::string::npos) castle += c;
  out += castle.empty() ? "-" : castle;
  std::string ep = fields[3];
  if (ep != "-") ep[1] = char('1' + ('8' - ep[1]));
  out += " " + ep + " " + fields[4] + " " + fields[5];
  return out;
}

}  // namespace corvane::evaltest
