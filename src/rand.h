#pragma once
#include <cstdint>

namespace corvane::rand {

// One generator for the whole process, used by one thread at a time.
inline uint64_t RNG_STATE = 0;

void init_rand(uint64_t seed);
uint64_t next_u64();
uint32_t next_u32();

// Unit-variance samplers, each consuming one 32-bit draw.
double triangular_f64();
float triangular_f32();
float uniform_f32();

}  // namespace corvane::rand
