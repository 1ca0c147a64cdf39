#include "formats.h"

#include <cmath>
#include <cstdio>

namespace corvane::formats {

namespace {

// printf's %.0f rounds exact halves to even, which is the rule for the
// remainders below. Each unit is rounded by itself, so a remainder can read 60.
std::string time_text(double t, bool padded) {
  char buf[48];
  if (t < 60.0) {
    std::snprintf(buf, sizeof buf, padded ? "%6.3f" : "%.3f", t);
  } else if (t < 3600.0) {
    double m = std::trunc(t / 60.0);
    std::snprintf(buf, sizeof buf, padded ? "%2.0f'%02.0f\"" : "%.0f'%02.0f\"", m, t - 60.0 * m);
  } else {
    double h = std::trunc(t / 3600.0);
    std::snprintf(buf, sizeof buf, padded ? "%2.0f:%02.0f'" : "%.0f:%02.0f'", h, (t - 3600.0 * h) / 60.0);
  }
  return buf;
}

// n / unit rounded to the nearest, exact halves down: (n + unit/2 - 1) / unit,
// computed without the overflow of the sum near the top of the range.
uint64_t scaled(uint64_t n, uint64_t unit) { return n / unit + (n % unit > unit / 2 ? 1 : 0); }

struct Scale {
  uint64_t value;
  int unit;  // 0 K, 1 M, 2 G, 3 T
};

// Ranges of the scaled forms: below 10^7 in thousands, 10^10 millions, 10^13
// billions, else trillions.
Scale scale(uint64_t n) {
  if (n < 10'000'000ULL) return {scaled(n, 1'000ULL), 0};
  if (n < 10'000'000'000ULL) return {scaled(n, 1'000'000ULL), 1};
  if (n < 10'000'000'000'000ULL) return {scaled(n, 1'000'000'000ULL), 2};
  return {scaled(n, 1'000'000'000'000ULL), 3};
}

std::string node_text(const char* format, uint64_t value, char unit) {
  char buf[40];
  std::snprintf(buf, sizeof buf, format, (unsigned long long)value, unit);
  return buf;
}

}  // namespace

std::string format_time(double t) { return time_text(t, true); }

std::string variable_format_time(double t) { return time_text(t, false); }

std::string format_node_compact(uint64_t n) {
  if (n < 100'000) return node_text("%5llu", n, 0);
  Scale s = scale(n);
  return node_text("%4llu%c", s.value, "KMGT"[s.unit]);
}

std::string format_node(uint64_t n) {
  if (n < 10'000) return node_text("%4llu  ", n, 0);
  Scale s = scale(n);
  return node_text("%4llu %c", s.value, "kmgt"[s.unit]);
}

std::string variable_format_node(uint64_t n) {
  if (n < 100'000) return node_text("%llu ", n, 0);
  Scale s = scale(n);
  return node_text("%llu %c", s.value, "kmgt"[s.unit]);
}

}  // namespace corvane::formats
