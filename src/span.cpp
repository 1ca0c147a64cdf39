#include "span.h"

#include "repeat.h"

namespace corvane::span {
namespace {

struct Spans {
  uint64_t crux[64][64];
  uint64_t salt[64][64];
  uint64_t thru[64][64];
};

// Walks from a towards b in steps of (df, dr); returns the squares strictly
// between them, or sets `found` false when b is not on that ray.
constexpr uint64_t walk(int a, int b, int df, int dr, bool& found) {
  uint64_t between = 0;
  int f = a % 8 + df, r = a / 8 + dr;
  while (f >= 0 && f < 8 && r >= 0 && r < 8) {
    int s = r * 8 + f;
    if (s == b) {
      found = true;
      return between;
    }
    between |= uint64_t(1) << s;
    f += df;
    r += dr;
  }
  found = false;
  return 0;
}

// The whole line through a in direction (df, dr), both ways, a included.
constexpr uint64_t full_line(int a, int df, int dr) {
  uint64_t line = uint64_t(1) << a;
  for (int sign = -1; sign <= 1; sign += 2) {
    int f = a % 8 + sign * df, r = a / 8 + sign * dr;
    while (f >= 0 && f < 8 && r >= 0 && r < 8) {
      line |= uint64_t(1) << (r * 8 + f);
      f += sign * df;
      r += sign * dr;
    }
  }
  return line;
}

constexpr Spans make_spans() {
  Spans t{};
  constexpr int DIRS[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      if (a == b) continue;
      for (int d = 0; d < 8; ++d) {
        bool found = false;
        uint64_t between = walk(a, b, DIRS[d][0], DIRS[d][1], found);
        if (!found) continue;
        if (d < 4)
          t.crux[a][b] = between;
        else
          t.salt[a][b] = between;
        t.thru[a][b] = full_line(a, DIRS[d][0], DIRS[d][1]);
      }
    }
  }
  return t;
}

constexpr Spans SPANS = make_spans();

}  // namespace

#define CORVANE_CRUX(i) SPANS.crux[(i) / 64][(i) % 64]
#define CORVANE_SALT(i) SPANS.salt[(i) / 64][(i) % 64]
#define CORVANE_LINE(i) (SPANS.crux[(i) / 64][(i) % 64] | SPANS.salt[(i) / 64][(i) % 64])
#define CORVANE_THRU(i) SPANS.thru[(i) / 64][(i) % 64]
const uint64_t CRUX_SPAN[64][64] = {CORVANE_REP4096(CORVANE_CRUX, 0)};
const uint64_t SALT_SPAN[64][64] = {CORVANE_REP4096(CORVANE_SALT, 0)};
const uint64_t LINE_SPAN[64][64] = {CORVANE_REP4096(CORVANE_LINE, 0)};
const uint64_t LINE_THRU[64][64] = {CORVANE_REP4096(CORVANE_THRU, 0)};
#undef CORVANE_CRUX
#undef CORVANE_SALT
#undef CORVANE_LINE
#undef CORVANE_THRU

}  // namespace corvane::span
