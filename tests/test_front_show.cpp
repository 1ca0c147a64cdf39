// The terminal displays, captured from standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include "nnue.h"
#include "show.h"
#include "test_files.h"
#include "test_support.h"

namespace corvane {
namespace {

using test::stderr_of;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

using test::fen;

TEST(FrontShow, BoardColoursGlyphsAndLastLine) {
  State s = fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const std::string text = stderr_of([&] { show::show(s, White); });
  const std::string dark = "\x1b[48;2;181;135;99m", light = "\x1b[48;2;212;190;154m";
  // Rank 1 starts dark at a1 and alternates; White in bright white.
  const std::string rank1 = dark + "\x1b[97m R " + light + "\x1b[97m N " + dark + "\x1b[97m B " + light +
                            "\x1b[97m Q " + dark + "\x1b[97m K " + light + "\x1b[97m B " + dark +
                            "\x1b[97m N " + light + "\x1b[97m R \x1b[0m\n";
  EXPECT_NE(text.find(rank1), std::string::npos);
  EXPECT_EQ(count(text, "\x1b[30m \u25cf "), 8u);
  EXPECT_EQ(count(text, "\x1b[97m \u25cf "), 8u);
  EXPECT_EQ(count(text, "\n"), 9u);
  EXPECT_TRUE(text.ends_with("\x1b[2mWhite to move      0 dfz\x1b[22m\n"));
}

TEST(FrontShow, DisagreementIsMarkedAndTheRestDrawn) {
  State s = fen("4k3/8/8/8/8/8/4P3/4K3 b - - 12 40");
  s.squares[12] = Null;               // e2: the table says empty, the board has a pawn
  s.boards[BlackKnight] |= 1ull;      // a1: a knight the table does not know
  s.boards[WhiteKing] |= 1ull << 60;  // e8: claimed by two boards
  const std::string text = stderr_of([&] { show::show(s, White); });
  EXPECT_EQ(count(text, "\x1b[97;101m ? "), 3u);
  EXPECT_EQ(count(text, "\x1b[97m K "), 1u);
  EXPECT_TRUE(text.ends_with("\x1b[2mBlack to move     12 dfz\x1b[22m\n"));
}

// The numbers after "NNUE evaluation " and "hd N evaluation ".
struct Values {
  double base = 0;
  double head[4] = {};
  int marked = -1;
  std::vector<std::string> contributions;
};

Values values_of(const std::string& text) {
  Values v;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex("NNUE evaluation ( *[+-][0-9.]+)\x1b\\[44G")));
  v.base = std::stod(m[1]);
  std::regex head("hd (\\d) evaluation ( *[+-][0-9.]+)( <-)?\n");
  for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it) {
    const int h = std::stoi((*it)[1]);
    v.head[h] = std::stod((*it)[2]);
    if ((*it)[3].matched) v.marked = h;
  }
  std::regex cell("\x1b\\[B ([+-][ 0-9.]{4}) \x1b\\[7D");
  for (std::sregex_iterator it(text.begin(), text.end(), cell), end; it != end; ++it)
    v.contributions.push_back((*it)[1]);
  return v;
}

TEST(FrontShow, EvaluationBoardViewsAndHeads) {
  // Black to move, three men: head 0; the total is from White's view, the
  // heads from Black's, and only the queen gets a contribution.
  State s = fen("8/8/8/4k3/8/8/8/4K2Q b - - 0 1");
  Values v = values_of(stderr_of([&] { show::derived(s); }));
  EXPECT_EQ(v.marked, 0);
  EXPECT_DOUBLE_EQ(v.base, -v.head[0]);
  ASSERT_EQ(v.contributions.size(), 1u);
  const float base = -nnue::NETWORK.evaluate(s, 0);
  State bare = fen("8/8/8/4k3/8/8/8/4K3 b - - 0 1");
  const float without = -nnue::NETWORK.evaluate(bare, 0);
  char expect[16];
  std::snprintf(expect, sizeof expect, std::fabs(base - without) >= 10 ? "%+5.1f" : "%+5.2f", base - without);
  EXPECT_EQ(v.contributions[0], expect);

  // 32 men: head 3, thirty contributions.
  State start = fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  v = values_of(stderr_of([&] { show::derived(start); }));
  EXPECT_EQ(v.marked, 3);
  EXPECT_DOUBLE_EQ(v.base, v.head[3]);
  EXPECT_EQ(v.contributions.size(), 30u);
}

}  // namespace
}  // namespace corvane
