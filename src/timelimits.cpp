#include "timelimits.h"

#include <algorithm>
#include <cmath>

#include "state.h"

namespace corvane::limits {

namespace {

constexpr double MS = 0.001;

double seconds(size_t ms) { return double(ms) * MS; }

// The time-control branches: target and cutoff from the side to move's clock.
// fmin and fmax return the other operand when one is NaN, so a NaN base
// yields the clock fraction.
void clock_limits(const SearchParams& p, const State& state, double clk, double inc, Limits& out) {
  double over = seconds(p.overhead);
  double spread, moves;
  if (p.movestogo) {
    if (*p.movestogo == 1) {
      double usable = clk - over;
      out.cutoff = std::fmax(usable >= 10.0 ? usable - 1.0 : 0.9 * usable, 0.0);
      return;
    }
    moves = double(std::max<size_t>(*p.movestogo, 2));
    spread = inc + (clk - inc) / moves;
  } else {
    double expected = linear_model(state);
    spread = inc + (clk - inc) / std::fmax(expected, 12.0);
    moves = std::fmax(expected, 24.0);
  }
  double base = inc > over + 0.01 ? spread : clk / moves;
  // The early moves get more time: 1.5 times at the start, falling to 1.0 at ply 80.
  if (state.ply < 80) base *= 1.5 - 0.00625 * state.ply;
  out.target = std::fmax(std::fmin(base, clk * 0.3333333333333333) - over, 0.0);
  out.cutoff = std::fmax(std::fmin(3.0 * base, clk * 0.6666666666666666) - over, 0.0);
}

}  // namespace

double linear_model(const State& state) {
  return 0.5 * (29.0 - 0.2 * state.ply + 3.0 * (double(state.men()) - 2.0));
}

Limits SearchParams::calculate_limits(const State& state, double default_time) const {
  Limits out;
  out.depth = depth ? std::clamp<uint8_t>(*depth, 1, 192) : 192;
  if (movetime) {
    out.cutoff = std::fmax(seconds(*movetime) - seconds(overhead), 0.0);
    return out;
  }
  const std::optional<size_t>& clock = state.turn == White ? wtime : btime;
  const std::optional<size_t>& increment = state.turn == White ? winc : binc;
  if (!clock) {
    if (!depth) out.cutoff = default_time;
    return out;
  }
  clock_limits(*this, state, seconds(*clock), increment ? seconds(*increment) : 0.0, out);
  return out;
}

}  // namespace corvane::limits
