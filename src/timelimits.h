#pragma once
// Module limits; the file is named apart from the C library's limits.h, which
// a header of that name would shadow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {
struct State;
}

namespace corvane::limits {

// depth: last iteration step (1-192); target: soft stop time; cutoff: hard
// limit, both in seconds.
struct Limits {
  uint8_t depth = 192;
  std::optional<double> target;
  std::optional<double> cutoff;
};

// Times in milliseconds.
struct SearchParams {
  size_t overhead = 0;
  std::optional<size_t> movetime, wtime, btime, winc, binc, movestogo;
  std::optional<uint8_t> depth;

  Limits calculate_limits(const State& state, double default_time) const;
};

double linear_model(const State& state);

// A time of the go command in milliseconds: an unsigned decimal number, or a
// negative one, which runners send for a clock already overdrawn and which
// reads as 0, so that the engine moves at once. Empty for any other word.
std::optional<size_t> parse_millis(std::string_view word);

}  // namespace corvane::limits
