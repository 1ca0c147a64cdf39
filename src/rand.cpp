/*
 * Steps one shared 64-bit linear congruential state and shapes its high 32 bits into zero-mean
 * random samples.
 */
#include "rand.h"

#include <cmath>

namespace corvane::rand {

void init_rand(uint64_t seed) { RNG_STATE = seed * 0x8a3c3a4116149301ULL + 0x95c44b18584d97c0ULL; }

uint64_t next_u64() {
  RNG_STATE = RNG_STATE * 0xd1342543de82ef95ULL + 0x96830c0d7ad107f9ULL;
  return RNG_STATE;
}

// The low bits of a power-of-two congruential generator repeat with short periods.
uint32_t next_u32() { return uint32_t(next_u64() >> 32); }

double triangular_f64() {
  double x = double(next_u32()) / 2147483647.5 - 1.0;
  // Inverse of the triangular distribution on [-1, 1]; its variance is 1/6, hence the factor
  // sqrt(6).
  return std::copysign(1.0 - std::sqrt(1.0 - std::fabs(x)), x) * 2.449489742783178;
}

float triangular_f32() {
  float x = float(next_u32()) * 0x1p-31f - 1.0f;
  return std::copysign(1.0f - std::sqrt(1.0f - std::fabs(x)), x) * 2.4494898f;
}

float uniform_f32() {
  float x = float(next_u32()) * 0x1p-31f - 1.0f;
  return x * 1.7320508f;
}

}  // namespace corvane::rand
