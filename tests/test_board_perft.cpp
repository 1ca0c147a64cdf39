#include <gtest/gtest.h>

#include "perft.h"

namespace corvane {
namespace {

using perft::PERFT_NODES;
using perft::PERFT_TESTS;

#ifdef CORVANE_SHORT_TESTS
constexpr uint64_t LIMIT = 2'000'000;
#else
constexpr uint64_t LIMIT = UINT64_MAX;
#endif

class PerftSuite : public testing::TestWithParam<size_t> {};

// Every suite position matches its expected counts at every tested height
// (heights above about two million positions are left out in sanitizer builds).
TEST_P(PerftSuite, MatchesExpectedCounts) {
  const perft::PerftTest& test = PERFT_TESTS[GetParam()];
  Result<State> r = State::from_fen(test.fen);
  ASSERT_TRUE(r) << r.error;
  size_t n = perft::tested_heights(test);
  while (n > 2 && test.counts[n - 1] > LIMIT) --n;
  for (uint64_t& c : PERFT_NODES) c = 0;
  perft::perft(r.value, int8_t(n - 2), 0);
  for (size_t h = 0; h < n; ++h) EXPECT_EQ(PERFT_NODES[h], test.counts[h]) << "height " << h;
  for (size_t h = n; h < 16; ++h) EXPECT_EQ(PERFT_NODES[h], 0u) << "height " << h;
  EXPECT_EQ(r.value.to_fen(), std::string(test.fen)) << "the walk must leave the position as it was";
}

INSTANTIATE_TEST_SUITE_P(Board, PerftSuite, testing::Range<size_t>(0, perft::PERFT_TEST_COUNT));

TEST(Perft, NegativeDepthCountsOnlyTheRoot) {
  State s = State::startpos();
  for (uint64_t& c : PERFT_NODES) c = 0;
  perft::perft(s, -1, 0);
  EXPECT_EQ(PERFT_NODES[0], 1u);
  for (size_t h = 1; h < 16; ++h) EXPECT_EQ(PERFT_NODES[h], 0u);
}

// Entries 24 to 51 are colour-mirrored pairs: their expected counts agree.
TEST(Perft, MirroredPairsAgree) {
  for (size_t i = 24; i < 52; i += 2)
    for (size_t h = 0; h < 12; ++h) EXPECT_EQ(PERFT_TESTS[i].counts[h], PERFT_TESTS[i + 1].counts[h]) << i;
}

TEST(Perft, StartPositionCounts) {
  const uint64_t want[] = {1, 20, 400, 8902, 197281, 4865609, 119060324, 0, 0, 0, 0, 0};
  for (size_t h = 0; h < 12; ++h) EXPECT_EQ(PERFT_TESTS[0].counts[h], want[h]);
}

}  // namespace
}  // namespace corvane
