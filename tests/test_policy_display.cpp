// The policy display: boards of coloured destinations per moving kind and
// the table of the twenty best moves, captured from standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "show.h"
#include "test_files.h"
#include "test_policy_support.h"
#include "test_support.h"

namespace corvane {
namespace {

using test::all_moves;
using test::fen;
using test::stderr_of;

std::string strip_escapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    // CSI: ESC [ parameters, then one final letter.
    i += 2;
    while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) i++;
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// (kind, square) of every board cell that carries a loss colour: a grey
// background followed at once by another background.
std::set<std::pair<unsigned, unsigned>> coloured_cells(const std::string& text) {
  std::set<std::pair<unsigned, unsigned>> cells;
  const std::string dark = "\x1b[48;2;22;22;22m", light = "\x1b[48;2;34;34;34m";
  const std::vector<std::string> lines = lines_of(text);
  for (unsigned band = 0; band < 2; band++) {
    for (unsigned row = 0; row < 8; row++) {
      const std::string& line = lines[9 * band + row];
      unsigned index = 0;  // cell 0..23 along the line
      for (size_t at = 0; at < line.size(); at++) {
        const bool is_dark = line.compare(at, dark.size(), dark) == 0;
        if (!is_dark && line.compare(at, light.size(), light) != 0) continue;
        at += dark.size();
        const unsigned kind = 3 * band + index / 8, sq = 8 * (7 - row) + index % 8;
        EXPECT_EQ(is_dark, (sq / 8 + sq % 8) % 2 == 0) << "square colour of " << sq;
        if (line.compare(at, 7, "\x1b[48;2;") == 0) cells.insert({kind, sq});
        index++;
        at--;
      }
      EXPECT_EQ(index, 24u) << "band " << band << " row " << row;
    }
  }
  return cells;
}

TEST(PolicyDisplay, ColouredCellsAreTheLegalDestinationsOfEachKind) {
  auto net = policytest::random_network(21);
  for (const char* text : {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                           "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
                           "4k3/1P6/8/8/8/8/6p1/4K2R b K - 0 40"}) {
    const State s = fen(text);
    const std::string out = stderr_of([&] { show::showpolicy(s, *net); });
    std::set<std::pair<unsigned, unsigned>> want;
    for (const Move& m : all_moves(s)) want.insert({unsigned(piece::kind(m.piece)), unsigned(m.dst)});
    EXPECT_EQ(coloured_cells(out), want) << text;
    EXPECT_TRUE(out.starts_with("\x1b[0m")) << text;
  }
  // Exact cells with Black to move: a8 holds a rook that no king move
  // reaches (dim Black on a light square), a4 is empty and unreached, e4 a
  // White pawn on a light square, e5 an empty square a pawn reaches.
  const State s = fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  const std::string out = stderr_of([&] { show::showpolicy(s, *net); });
  const std::vector<std::string> lines = lines_of(out);
  EXPECT_TRUE(lines[0].starts_with("\x1b[0m\x1b[48;2;34;34;34m\x1b[38;2;22;22;22m R ")) << lines[0];
  EXPECT_TRUE(lines[4].starts_with("\x1b[48;2;34;34;34m   ")) << lines[4];
  EXPECT_NE(lines[9 + 4].find("\x1b[48;2;34;34;34m\x1b[38;2;46;46;46m P "), std::string::npos);
  EXPECT_NE(lines[9 + 3].find(" \u25cf "), std::string::npos);
  EXPECT_TRUE(lines[1].ends_with("\x1b[0m")) << lines[1];
  EXPECT_EQ(lines[8], "");
  EXPECT_NE(lines[1].find("\x1b[49m  \x1b[48;2;"), std::string::npos);
}

// Loss colours on a network whose losses are its output biases: the king's
// moves from a1 lose 0.25 (a2), 1.5 (b1) and -0.5 (b2). Below 0.5 the
// colour goes from "okay" (0, 96, 255) towards "wow" (0, 255, 128) with
// t = 1 / (1 - 4 (s - 0.5)), above it towards "bad" (192, 0, 0) with
// t = 1 / (1 + s - 0.5), halves rounded up (scripts/training_fixtures.py).
TEST(PolicyDisplay, LossColoursOfKnownLosses) {
  auto net = std::make_unique<policy::PolicyNetwork>();
  net->reset();
  net->b5[King][8] = 0.25f;
  net->b5[King][1] = 1.5f;
  net->b5[King][9] = -0.5f;
  const State s = fen("7k/8/8/8/8/8/8/K7 w - - 0 1");
  const std::vector<std::string> lines = lines_of(stderr_of([&] { show::showpolicy(s, *net); }));
  ASSERT_GE(lines.size(), 8u);
  const std::string light = "\x1b[48;2;34;34;34m", dark = "\x1b[48;2;22;22;22m";
  // Rank 2: a2 at t = 1/2, b2 at t = 1/5; rank 1: the dim king on a1, b1 at
  // t = 1/2 towards "bad".
  EXPECT_TRUE(
      lines[6].starts_with(light + "\x1b[48;2;0;176;192m \u25cf " + dark + "\x1b[48;2;0;223;153m \u25cf "))
      << lines[6];
  EXPECT_TRUE(lines[7].starts_with(dark + "\x1b[38;2;34;34;34m K " + light + "\x1b[48;2;96;48;128m \u25cf "))
      << lines[7];
}

TEST(PolicyDisplay, TableHoldsTheTwentyBestMovesInOrder) {
  auto net = policytest::random_network(22);
  const State s = fen("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R b KQ - 3 8");
  policy::PolicyBuffer buf;
  net->initialize(s, buf);
  std::vector<std::pair<float, std::string>> ranked;
  for (const Move& m : all_moves(s))
    ranked.push_back({net->evaluate(buf, piece::kind(m.piece), unsigned(m.src) ^ 56, unsigned(m.dst) ^ 56),
                      m.in_context(s)});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_GE(ranked.size(), 20u);

  const std::string out = stderr_of([&] { show::showpolicy(s, *net); });
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 18u + 4u);
  for (size_t r = 0; r < 4; r++) {
    const std::string& line = lines[18 + r];
    ASSERT_TRUE(line.starts_with("\x1b[2m") && line.ends_with("\x1b[22m")) << line;
    std::string want;
    for (size_t c = 0; c < 5; c++) {
      char e[64];
      std::snprintf(e, sizeof e, "%+7.2f %-5s", double(ranked[r + 4 * c].first),
                    ranked[r + 4 * c].second.c_str());
      want += (c > 0 ? "   " : "") + std::string(e);
    }
    EXPECT_EQ(strip_escapes(line), want);
  }
}

TEST(PolicyDisplay, FewMovesAndDivergedWeightsLeaveEmptySlots) {
  auto net = policytest::random_network(23);
  const State s = fen("7k/8/8/8/8/8/8/K7 w - - 0 1");  // three legal moves
  std::string table = strip_escapes(stderr_of([&] { show::showpolicy(s, *net); }));
  table = table.substr(table.size() - 4 * (5 * 13 + 4 * 3 + 1));
  const std::vector<std::string> lines = lines_of(table);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].substr(0, 13), "  ..... ...  ");
  EXPECT_NE(lines[2].substr(0, 13), "  ..... ...  ");
  EXPECT_EQ(lines[3].substr(0, 13), "  ..... ...  ");   // slot 3
  EXPECT_EQ(lines[0].substr(16, 13), "  ..... ...  ");  // slot 4

  // NaN losses colour nothing and fill no slot.
  for (float& v : net->b5[6]) v = std::nanf("");
  const std::string out = stderr_of([&] { show::showpolicy(s, *net); });
  EXPECT_TRUE(coloured_cells(out).empty());
  EXPECT_EQ(out.find("nan"), std::string::npos);
  size_t empty = 0;
  for (size_t at = out.find("  ..... ...  "); at != std::string::npos; at = out.find("  ..... ...  ", at + 1))
    empty++;
  EXPECT_EQ(empty, 20u);
}

}  // namespace
}  // namespace corvane
