#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proof.h"
#include "state.h"
#include "test_support.h"

namespace corvane::proof {
namespace {

struct Outcome {
  PNSResult result;
  std::string report;
};

// Runs the search on a FEN with a fresh arena and returns what it wrote.
Outcome prove(const char* fen, uint8_t limit, size_t arena_size = 1 << 20) {
  const State pos = test::fen(fen);
  std::vector<ProofNode> arena(arena_size);
  std::FILE* out = std::tmpfile();
  PNSResult r = pns(arena, pos, limit, out);
  std::string text(size_t(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
  std::fclose(out);
  return {r, text};
}

// The last line of a report: "#+N" in bold, then the moves of the line.
struct MateLine {
  std::string length;
  std::vector<std::string> moves;
};

MateLine mate_line(const std::string& report) {
  MateLine line;
  size_t start = report.rfind("\x1b[1m");
  size_t end = report.find("\x1b[22m", start);
  if (start == std::string::npos || end == std::string::npos || !report.ends_with("\n")) return line;
  line.length = report.substr(start + 4, end - start - 4);
  std::string rest = report.substr(end + 5, report.size() - end - 6);
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] != ' ') return MateLine{};  // every move is preceded by one blank
    size_t next = rest.find(' ', i + 1);
    if (next == std::string::npos) next = rest.size();
    line.moves.push_back(rest.substr(i + 1, next - i - 1));
    i = next;
  }
  return line;
}

TEST(ProofSearch, ProvesForcedMates) {
  struct Case {
    const char* what;
    const char* fen;
    uint8_t limit;
    const char* length;
    std::vector<std::string> moves;
  } cases[] = {
      {"mate in one",
       "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
       1,
       "#+1",
       {"Qxf7#"}},
      {"back-rank mate in one, found at any depth",
       "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",
       255,
       "#+1",
       {"Ra8#"}},
      // A quiet king move takes the last squares from the Black king.
      {"mate in two", "7k/8/8/6K1/8/8/8/R7 w - - 0 1", 3, "#+2", {"Kg6", "Kg8", "Ra8#"}},
      {"mate in two for Black", "r7/8/8/8/6k1/8/8/7K b - - 0 1", 3, "#+2", {"Kg3", "Kg1", "Ra1#"}},
      // A rook sacrifice with discovered check; the longest defence loses the a8 rook.
      {"mate in three",
       "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1",
       5,
       "#+3",
       {"Ra6+", "f6", "Bxf6+", "Rg7", "Rxa8#"}},
      {"mate in three, any depth",
       "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1",
       255,
       "#+3",
       {"Ra6+", "f6", "Bxf6+", "Rg7", "Rxa8#"}},
      {"mate on the hundredth ply still counts", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 80", 1, "#+1", {"Ra8#"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run = prove(c.fen, c.limit);
    EXPECT_EQ(run.result, PNSResult::Win);
    EXPECT_TRUE(run.report.starts_with("Searching... Proven.\n")) << run.report;
    MateLine line = mate_line(run.report);
    EXPECT_EQ(line.length, c.length) << run.report;
    EXPECT_EQ(line.moves, c.moves) << run.report;
  }
}

TEST(ProofSearch, DisprovesWithinTheLimit) {
  struct Case {
    const char* what;
    const char* fen;
    uint8_t limit;
  } cases[] = {
      {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3},
      {"rooks without a mate", "2kr4/ppp5/8/8/8/8/5PPP/3RR1K1 w - - 0 1", 3},
      {"mate in three asked in two", "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3},
      {"mate in two asked in one", "7k/8/8/6K1/8/8/8/R7 w - - 0 1", 1},
      {"fifty-move rule before the mate", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 100 80", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run = prove(c.fen, c.limit);
    EXPECT_EQ(run.result, PNSResult::NonWin);
    EXPECT_TRUE(run.report.starts_with("Searching... Disproven.\n")) << run.report;
    EXPECT_EQ(run.report.find("#+"), std::string::npos);
  }
}

// Mated or stalemated at the root: one node, and the whole report.
TEST(ProofSearch, NoMovesAtTheRoot) {
  const char* fens[] = {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
                        "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"};
  for (const char* fen : fens) {
    Outcome run = prove(fen, 255);
    EXPECT_EQ(run.result, PNSResult::NonWin) << fen;
    EXPECT_TRUE(run.report.starts_with("Searching... Disproven.\n  1 node \x1b[2m= 24 b\x1b[22m\n  0."))
        << run.report;
    EXPECT_TRUE(run.report.ends_with(" seconds\n")) << run.report;
  }
}

TEST(ProofSearch, SmallArenaRunsOutOfMemory) {
  for (size_t size : {0, 1, 30, 5000}) {
    Outcome run = prove("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 255, size);
    EXPECT_EQ(run.result, PNSResult::Unknown) << size;
    EXPECT_TRUE(run.report.starts_with("Searching... Out of memory.\n  ")) << run.report;
  }
}

// The arena is reused by later searches without being cleared.
TEST(ProofSearch, ReusedArena) {
  std::vector<ProofNode> arena(1 << 16);
  std::FILE* out = std::tmpfile();
  State start = State::from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1").value;
  State mate = State::from_fen("7k/8/8/6K1/8/8/8/R7 w - - 0 1").value;
  EXPECT_EQ(pns(arena, start, 255, out), PNSResult::Unknown);
  EXPECT_EQ(pns(arena, mate, 3, out), PNSResult::Win);
  EXPECT_EQ(pns(arena, mate, 1, out), PNSResult::NonWin);
  std::fclose(out);
}

// A tree built by hand: the root (OR) has one proven move, answered by two
// defences; the line takes the longer one, and the first of equals.
TEST(ProofLineTest, FollowsTheLongestDefence) {
  auto node = [](uint32_t pn, uint32_t next, uint8_t succ, bool term) {
    return ProofNode{Move::null(), pn, pn == 0 ? INF : 1, next, succ, term};
  };
  std::vector<ProofNode> a = {
      node(0, 1, 2, false),                          // 0: root, OR
      node(5, 0, 0, false),  node(0, 3, 3, false),   // 1, 2: children of the root
      node(0, 6, 1, false),  node(0, 7, 1, false),   // 3, 4: defences after 2
      node(0, 8, 1, false),                          // 5: a third, as long as 4
      node(0, 0, 0, true),                           // 6: mate below 3 (height 3)
      node(0, 9, 2, false),  node(0, 11, 1, false),  // 7, 8: replies below 4 and 5
      node(7, 0, 0, false),  node(0, 12, 1, false),  // 9, 10: below 7
      node(0, 13, 1, false),                         // 11: below 8
      node(0, 0, 0, true),   node(0, 0, 0, true),    // 12, 13: mates at height 5
  };
  ProofLine line = find_pv(a, 0, 0);
  EXPECT_EQ(line.height, 5u);
  EXPECT_EQ(line.path, (std::vector<uint8_t>{1, 1, 0, 1, 0}));
  // A decided node ends the line where it stands.
  EXPECT_EQ(find_pv(a, 6, 3).height, 3u);
  EXPECT_TRUE(find_pv(a, 6, 3).path.empty());
}

TEST(ProofNumbers, SaturatingSums) {
  struct Case {
    uint32_t a;
    int32_t b;
    uint32_t sum;
  } cases[] = {
      {5, 3, 8},
      {5, -5, 0},
      {5, -7, 0},
      {0, 0, 0},
      {INF, 0, INF},
      {INF, 7, INF},
      {3, int32_t(INF), INF},
      {INF, int32_t(INF), INF},
      {INF - 256, 0, INF - 256},
      {INF - 512, 255, INF - 257},
  };
  for (const Case& c : cases) EXPECT_EQ(sat_sum(c.a, c.b), c.sum) << c.a << " + " << c.b;
  EXPECT_EQ(usat_sum(8, 16), 24u);
  EXPECT_EQ(usat_sum(INF, 16), INF);
  EXPECT_EQ(usat_sum(16, INF), INF);
}

TEST(ProofNumbersDeathTest, OutOfRange) {
  EXPECT_DEATH(sat_sum(INF, -1), "internal error");
  EXPECT_DEATH(sat_sum(INF - 1, 0), "internal error");
  EXPECT_DEATH(sat_sum(0, -int32_t(INF) + 1), "internal error");
  EXPECT_DEATH(sat_sum(INF - 256, 256), "internal error");
  EXPECT_DEATH(usat_sum(INF - 256, 256), "internal error");
}

}  // namespace
}  // namespace corvane::proof
