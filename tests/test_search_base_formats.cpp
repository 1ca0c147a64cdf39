/*
 * Pins the exact text that scores, game outcomes, durations and node counts are turned into,
 * padding included. Nearly every test is a table of inputs with the expected strings, walked by
 * one loop. A mismatch prints the input and the loop goes on, so one run shows every bad row. The
 * rows sit around the points where the form or the rounding changes, and they share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats.h"
#include "score.h"

namespace corvane {
namespace {

// Beyond 10000 either way the text counts moves to mate instead of pawns. The distance from 25000
// is in plies, halved and rounded up: 24995 is 5 plies away, (5 + 1) / 2 = 3, hence "#+3". The
// extreme values read as words.
TEST(ScoreText, FormatScore) {
  struct Case {
    int16_t s;
    const char* text;
  } cases[] = {
      {0, "0.00"},        {1, "+0.01"},        {-1, "-0.01"},      {150, "+1.50"},      {-37, "-0.37"},
      {10000, "+100.00"}, {-10000, "-100.00"}, {10001, "#+7500"},  {-10001, "#-7500"},  {24999, "#+1"},
      {24998, "#+1"},     {24995, "#+3"},      {25000, "#+0"},     {-25000, "#-0"},     {-24998, "#-1"},
      {-24996, "#-2"},    {32767, "HIGHEST"},  {-32767, "LOWEST"}, {-32768, "INVALID"},
  };
  for (const Case& c : cases) EXPECT_EQ(score::format_score(c.s), c.text) << c.s;
}

// Uses the same switch at 10000 and the same halving, so 24997 gives (3 + 1) / 2 = 2. The sign
// comes from the number alone here, so both 25000 and -25000 read "mate 0".
TEST(ScoreText, FormatUciScore) {
  struct Case {
    int16_t s;
    const char* text;
  } cases[] = {
      {35, "cp 35"},          {-120, "cp -120"},    {0, "cp 0"},         {10000, "cp 10000"},
      {-10000, "cp -10000"},  {10001, "mate 7500"}, {24999, "mate 1"},   {24997, "mate 2"},
      {25000, "mate 0"},      {-25000, "mate 0"},   {-24999, "mate -1"}, {-24998, "mate -1"},
      {-10001, "mate -7500"},
  };
  for (const Case& c : cases) EXPECT_EQ(score::format_uci_score(c.s), c.text) << c.s;
}

TEST(ScoreText, Outcome) {
  EXPECT_EQ(score::outcome_char(score::Outcome::Unknown), '*');
  EXPECT_EQ(score::outcome_char(score::Outcome::Black), 'b');
  EXPECT_EQ(score::outcome_char(score::Outcome::Draw), 'd');
  EXPECT_EQ(score::outcome_char(score::Outcome::White), 'w');
}

// The form is chosen from the unrounded time, which is why 59.9996 stays in the seconds form and
// reads "60.000". From an hour on the remainder is in minutes: 3690 leaves 90 s, or 1.5 minutes,
// which rounds to the even 2.
TEST(TimeText, FixedAndVariableWidth) {
  struct Case {
    double t;
    const char* fixed;
    const char* variable;
  } cases[] = {
      {0.5, " 0.500", "0.500"},
      {12.25, "12.250", "12.250"},
      {59.9996, "60.000", "60.000"},
      {60, " 1'00\"", "1'00\""},
      {61, " 1'01\"", "1'01\""},
      {754.4, "12'34\"", "12'34\""},
      // Exact halves of the remainder go to the even neighbour.
      {62.5, " 1'02\"", "1'02\""},
      {63.5, " 1'04\"", "1'04\""},
      // The remainder is rounded alone and can read 60.
      {3599.6, "59'60\"", "59'60\""},
      {3600, " 1:00'", "1:00'"},
      {5460, " 1:31'", "1:31'"},
      {3630, " 1:00'", "1:00'"},
      {3690, " 1:02'", "1:02'"},
      {7199, " 1:60'", "1:60'"},
      {36000, "10:00'", "10:00'"},
      {360000, "100:00'", "100:00'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formats::format_time(c.t), c.fixed) << c.t;
    EXPECT_EQ(formats::variable_format_time(c.t), c.variable) << c.t;
  }
}

// The fixed form changes to thousands at 10000, the other two at 100000. Halves go to the even
// neighbour, so 100500 gives 100 and 100501 gives 101. Widths are minimums: the largest count
// overruns its column uncut.
TEST(NodeText, ThreeForms) {
  struct Case {
    uint64_t n;
    const char* compact;
    const char* fixed;
    const char* variable;
  } cases[] = {
      {0, "    0", "   0  ", "0 "},
      {9999, " 9999", "9999  ", "9999 "},
      {10000, "10000", "  10 k", "10000 "},
      {10499, "10499", "  10 k", "10499 "},
      {10500, "10500", "  10 k", "10500 "},
      {10501, "10501", "  11 k", "10501 "},
      {99999, "99999", " 100 k", "99999 "},
      {100000, " 100K", " 100 k", "100 k"},
      {100500, " 100K", " 100 k", "100 k"},
      {100501, " 101K", " 101 k", "101 k"},
      {9999999, "10000K", "10000 k", "10000 k"},
      {10000000, "  10M", "  10 m", "10 m"},
      {1234567890, "1235M", "1235 m", "1235 m"},
      {10000000000ULL, "  10G", "  10 g", "10 g"},
      {10000000000000ULL, "  10T", "  10 t", "10 t"},
      {UINT64_MAX, "18446744T", "18446744 t", "18446744 t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formats::format_node_compact(c.n), c.compact) << c.n;
    EXPECT_EQ(formats::format_node(c.n), c.fixed) << c.n;
    EXPECT_EQ(formats::variable_format_node(c.n), c.variable) << c.n;
  }
}

}  // namespace
}  // namespace corvane
