#pragma once
// Shared fixtures of the policy tests: random networks with every layer in
// use, and temporary file names.
#include <memory>
#include <string>

#include "policy.h"
#include "test_eval_support.h"
#include "test_files.h"

namespace corvane::policytest {

inline std::string temp_path(const std::string& name) { return test::temp_path("policy", name); }

// Kernels with their 25 live taps drawn, lanes 5-7 left zero.
template <size_t N>
void fill_kernels(float (&k)[N][policy::KERNEL], evaltest::Lcg& g, float r) {
  for (auto& kernel : k)
    for (size_t dy = 0; dy < 5; dy++)
      for (size_t dx = 0; dx < 5; dx++) kernel[8 * dy + dx] = g.uniform(r);
}

template <class A>
void fill(A& array, evaltest::Lcg& g, float r) {
  float* p = reinterpret_cast<float*>(&array);
  for (size_t i = 0; i < sizeof(A) / sizeof(float); i++) p[i] = g.uniform(r);
}

// Weights scaled to the fan-in, and biases non-zero so that activations
// reach both of their slopes and pooling has no ties.
inline std::unique_ptr<policy::PolicyNetwork> random_network(uint64_t seed) {
  auto net = std::make_unique<policy::PolicyNetwork>();
  net->reset();
  evaltest::Lcg g(seed);
  fill(net->cw1, g, 0.6f);
  fill(net->cb1, g, 0.3f);
  fill(net->gw1, g, 0.3f);
  fill(net->gb1, g, 0.5f);
  for (size_t t = 0; t < policy::TOWERS; t++) {
    for (auto& q : net->w2[t]) fill_kernels(q, g, 0.08f);
    for (auto& q : net->w3[t]) fill_kernels(q, g, 0.12f);
    for (auto& q : net->w4[t]) fill_kernels(q, g, 0.12f);
  }
  fill(net->b2, g, 0.3f);
  fill(net->b3, g, 0.3f);
  fill(net->b4, g, 0.3f);
  fill(net->gw5, g, 0.15f);
  fill(net->gb5, g, 0.5f);
  fill(net->b5, g, 0.5f);
  return net;
}

}  // namespace corvane::policytest
