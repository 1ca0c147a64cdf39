/*
 * Checks how the parameters of a search request and the position become a depth limit and two
 * optional times, a target and a cutoff. Positions are reduced to the few fields that matter, and
 * each table row starts from default parameters and sets just what it needs. The expected move
 * count from the linear model feeds the clock cases, so a change to that model shifts their
 * expected times too. Parsing of millisecond words is checked separately.
 */
#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "state.h"
#include "timelimits.h"

namespace corvane::limits {
namespace {

// Only the side to move, the ply and the number of men enter the limits.
State position(Color turn, uint16_t ply, unsigned men) {
  State s{};
  s.turn = turn;
  s.ply = ply;
  // Fills the lowest bits, so 3 men give 0b111. A shift by 64 would be undefined for a 64-bit
  // value, hence the separate branch for a full set.
  s.sides[White] = men >= 64 ? ~0ULL : (1ULL << men) - 1;
  return s;
}

void expect_time(const std::optional<double>& got, std::optional<double> want, const char* what) {
  // Presence is compared first, so the dereferences below never touch an empty optional. A failed
  // ASSERT returns from this helper only; the caller's loop continues with its next check.
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (want) {
    EXPECT_NEAR(*got, *want, 1e-9) << what;
  }
}

// The three points agree with 11.5 + 1.5 * men - 0.1 * ply: 11.5 + 48 = 59.5 at the start, and
// 11.5 + 4.5 - 20 = -4 late on. The result can be negative, so code dividing by it needs a lower
// bound.
TEST(Limits, LinearModel) {
  EXPECT_DOUBLE_EQ(linear_model(position(White, 0, 32)), 59.5);
  EXPECT_DOUBLE_EQ(linear_model(position(Black, 100, 10)), 16.5);
  EXPECT_DOUBLE_EQ(linear_model(position(White, 200, 3)), -4.0);
}

TEST(Limits, Calculate) {
  struct Case {
    const char* what;
    SearchParams p;
    State pos;
    uint8_t depth;
    // In seconds, while the parameters are in milliseconds. An empty value means no such limit,
    // which differs from 0.0.
    std::optional<double> target, cutoff;
  };
  const State start = position(White, 0, 32);
  auto params = [](auto fill) {
    SearchParams p;
    fill(p);
    return p;
  };
  // 60 s spread over the 59.5 moves expected at the start, times the opening factor 1.5: about
  // 1.513 s. The cutoff in these rows is three times that.
  const double start_base = 60.0 / 59.5 * 1.5;
  // With an increment, the base is the increment plus the rest of the clock over the expected
  // moves: 1 + 29 / 16.5 in the late game. Overhead comes off after the tripling: 24 s / 24 gives
  // 1 - 0.1 = 0.9 and 3 - 0.1 = 2.9. The last move has a cutoff but no target, and keeps a
  // reserve: 20 s allows 19, 5 s allows 4.5.
  const Case cases[] = {
      {"bare go", params([](auto&) {}), start, 192, {}, 10.0},
      {"depth only", params([](auto& p) { p.depth = 5; }), start, 5, {}, {}},
      {"depth 0", params([](auto& p) { p.depth = 0; }), start, 1, {}, {}},
      {"depth 250", params([](auto& p) { p.depth = 250; }), start, 192, {}, {}},
      {"movetime", params([](auto& p) { p.movetime = 1000, p.overhead = 50; }), start, 192, {}, 0.95},
      {"movetime under overhead",
       params([](auto& p) { p.movetime = 1000, p.overhead = 2000; }),
       start,
       192,
       {},
       0.0},
      // An overdrawn clock reads as 0 (parse_millis): move at once.
      {"movetime 0", params([](auto& p) { p.movetime = 0; }), start, 192, {}, 0.0},
      {"clock 0", params([](auto& p) { p.wtime = 0, p.btime = 0; }), start, 192, 0.0, 0.0},
      {"clock 0 with increment", params([](auto& p) { p.wtime = 0, p.winc = 5000; }), start, 192, 0.0, 0.0},
      {"clock 0, last move", params([](auto& p) { p.wtime = 0, p.movestogo = 1; }), start, 192, {}, 0.0},
      {"movetime beats the clock",
       params([](auto& p) { p.movetime = 300, p.wtime = 60000; }),
       start,
       192,
       {},
       0.3},
      {"last move, 20 s", params([](auto& p) { p.movestogo = 1, p.wtime = 20000; }), start, 192, {}, 19.0},
      {"last move, 5 s", params([](auto& p) { p.movestogo = 1, p.wtime = 5000; }), start, 192, {}, 4.5},
      {"last move, overhead",
       params([](auto& p) { p.movestogo = 1, p.wtime = 20000, p.overhead = 15000; }),
       start,
       192,
       {},
       4.5},
      {"start, 60 s", params([](auto& p) { p.wtime = 60000; }), start, 192, start_base, 3 * start_base},
      {"increment of over + 0.01 counts as none", params([](auto& p) { p.wtime = 60000, p.winc = 10; }),
       start, 192, start_base, 3 * start_base},
      {"increment just above", params([](auto& p) { p.wtime = 60000, p.winc = 11; }), start, 192,
       (0.011 + 59.989 / 59.5) * 1.5, (0.011 + 59.989 / 59.5) * 4.5},
      {"Black reads its own clock", params([](auto& p) { p.wtime = 1000, p.btime = 60000; }),
       position(Black, 0, 32), 192, start_base, 3 * start_base},
      {"White's clock absent", params([](auto& p) { p.btime = 60000; }), start, 192, {}, 10.0},
      // ply 80: no opening factor; 10 s / 2 moves is capped by the clock fractions.
      {"movestogo 0 counts as 2", params([](auto& p) { p.wtime = 10000, p.movestogo = 0; }),
       position(White, 80, 32), 192, 10.0 / 3, 20.0 / 3},
      {"movestogo 4 with increment", params([](auto& p) { p.wtime = 10000, p.winc = 2000, p.movestogo = 4; }),
       position(White, 80, 32), 192, 3.3333333333333333, 6.6666666666666666},
      {"late game with increment", params([](auto& p) { p.wtime = 30000, p.winc = 1000; }),
       position(White, 100, 10), 192, 1 + 29 / 16.5, 3 * (1 + 29 / 16.5)},
      // The expected move count -4 is raised to 12 for the spread and 24 for the split.
      {"few men, no increment", params([](auto& p) { p.wtime = 24000, p.overhead = 100; }),
       position(White, 200, 3), 192, 0.9, 2.9},
      {"few men, increment", params([](auto& p) { p.wtime = 24000, p.winc = 1000; }), position(White, 200, 3),
       192, 1 + 23.0 / 12, 3 * (1 + 23.0 / 12)},
  };
  for (const Case& c : cases) {
    // The 10.0 is the default time in seconds. It surfaces as the cutoff when neither a depth, a
    // move time nor the mover's own clock is given.
    Limits l = c.p.calculate_limits(c.pos, 10.0);
    // Depth is held within 1 to 192, and 192 also stands when none was asked for.
    EXPECT_EQ(l.depth, c.depth) << c.what;
    expect_time(l.target, c.target, c.what);
    expect_time(l.cutoff, c.cutoff, c.what);
  }
}

TEST(Limits, ParseMillisReadsNegativeTimesAsZero) {
  struct Case {
    const char* word;
    // Empty when the word is rejected. Size separates the two signs: a huge negative number still
    // reads as 0, a huge positive one is refused. After a minus only digits are accepted, so "-+5"
    // fails although "+7" passes.
    std::optional<size_t> ms;
  };
  const Case cases[] = {
      {"1500", 1500},
      {"+7", 7},
      {"0", 0},
      {"-100", 0},
      {"-5", 0},
      {"-0", 0},
      {"-99999999999999999999999", 0},
      {"-", {}},
      {"--5", {}},
      {"-+5", {}},
      {"-5x", {}},
      {"abc", {}},
      {"", {}},
      {"99999999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_millis(c.word), c.ms) << c.word;
}

TEST(Limits, DefaultTimeOnlyWithoutDepthOrClock) {
  SearchParams p;
  // A default of 0 must yield a cutoff that is present and zero; an empty optional would not
  // compare equal to 0.0.
  EXPECT_EQ(p.calculate_limits(position(White, 0, 32), 0.0).cutoff, 0.0);
}

}  // namespace
}  // namespace corvane::limits
