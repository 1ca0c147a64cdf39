#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../fathom/src/inline-wrapper.h"
#include "global.h"
#include "state.h"
#include "syzygy.h"
#include "test_front_engine.h"
#include "test_tb_helpers.h"

namespace corvane {
namespace {

using tbtest::SYZYGY_DIR;

class Syzygy : public testing::Test {
 protected:
  void SetUp() override {
    if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
    ASSERT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
  }
};

using test::fen;

const char* const KQK_WIN = "8/8/8/4k3/8/8/8/KQ6 w - - 0 1";

TEST_F(Syzygy, WinDrawLossAtHeight) {
  const struct {
    const char* fen;
    int16_t score;  // at height 3
  } cases[] = {
      {KQK_WIN, 9997},
      {"k7/8/1K6/8/8/8/8/7Q b - - 0 1", -9997},
      {"8/8/8/8/3k4/8/8/KR6 w - - 0 1", 9997},
      {"8/8/8/4k3/8/8/8/KB6 w - - 0 1", 0},
      {"8/8/8/4k3/8/8/8/KN6 b - - 0 1", 0},
      {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 9997},
      {"4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", -9997},
      {"k7/8/8/8/8/8/P7/K7 w - - 0 1", 0},
      {"3r4/8/4k3/8/8/8/2R5/K7 w - - 0 1", 0},
      {"3k4/8/2K5/8/8/8/3r4/7Q w - - 0 1", 9997},
      // Only the en passant capture wins.
      {"8/8/8/Pp6/8/8/2k5/K7 w - b6 0 1", 9997},
      {"8/8/8/Pp6/8/8/2k5/K7 w - - 0 1", -9997},
  };
  for (const auto& c : cases) {
    const auto score = syzygy::probe_syzygy_wdl(fen(c.fen), 3);
    ASSERT_TRUE(score) << c.fen;
    EXPECT_EQ(*score, c.score) << c.fen;
  }
  // The win-draw-loss tables hold no fifty-move counts.
  EXPECT_FALSE(syzygy::probe_syzygy_wdl(fen("8/8/8/4k3/8/8/8/KQ6 w - - 1 1"), 3));
}

// Walks a line, checking each move against the legal moves, and reports
// whether it ends in checkmate.
bool plays_to_mate(State s, const std::vector<Move>& line) {
  for (const Move& m : line) {
    auto [early, late] = s.legal_moves();
    bool legal = false;
    for (const MoveList* l : {&early, &late})
      for (const Move& g : *l) legal |= g == m;
    EXPECT_TRUE(legal) << tbtest::move_name(m) << " in " << s.to_fen();
    if (!legal) return false;
    s.apply(m);
  }
  return tbtest::checkmated(s);
}

TEST_F(Syzygy, RootLines) {
  const struct {
    const char* fen;
    int16_t score;
    std::set<std::string> first;  // the distance-optimal first moves
  } cases[] = {
      {KQK_WIN, 9983, {"a1b2", "b1f1", "b1b6", "b1g6"}},
      {"k7/8/1K6/8/8/8/8/7Q b - - 0 1", -9998, {"a8b8"}},
      {"8/8/8/8/3k4/8/8/KR6 w - - 0 1", 9971, {"a1b2", "b1e1"}},
      {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 9997, {"e6d6", "e6f6"}},
      {"4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", -9996, {}},
      {"3k4/8/2K5/8/8/8/3r4/7Q w - - 0 1", 9993, {"h1h4", "h1h7", "h1h8"}},
      {"8/8/8/Pp6/8/8/2k5/K7 w - b6 0 1", 9999, {"a5b6"}},
      // b8=Q and b8=R stalemate; the library's knight is matched by kind.
      {"8/1P6/2Q4K/k7/8/8/8/8 w - - 0 1", 9999, {"b7b8n"}},
      // The fifty-move counter: 17 + 83 still wins, 2 + 98 still loses.
      {"8/8/8/4k3/8/8/8/KQ6 w - - 83 1", 9983, {"a1b2", "b1f1", "b1b6", "b1g6"}},
      {"k7/8/1K6/8/8/8/8/7Q b - - 98 1", -9998, {"a8b8"}},
  };
  for (const auto& c : cases) {
    State s = fen(c.fen);
    const State before = s;
    const auto result = syzygy::probe_syzygy_line(s);
    ASSERT_TRUE(result) << c.fen;
    const auto& [score, line] = *result;
    EXPECT_EQ(score, c.score) << c.fen;
    ASSERT_FALSE(line.empty()) << c.fen;
    if (!c.first.empty()) {
      EXPECT_TRUE(c.first.count(tbtest::move_name(line[0]))) << c.fen << ": " << tbtest::move_name(line[0]);
    }
    EXPECT_TRUE(plays_to_mate(s, line)) << c.fen;
    EXPECT_EQ(s.key, before.key) << c.fen;
    EXPECT_EQ(s.to_fen(), before.to_fen()) << c.fen;
  }
}

// A drawn root (or one the fifty-move rule turns into a draw) gives score 0
// and exactly one move that keeps the draw.
TEST_F(Syzygy, DrawnRootsGiveOneMove) {
  const struct {
    const char* fen;
    std::set<std::string> allowed;  // empty: any
    std::set<std::string> refused;
  } cases[] = {
      {"8/8/8/4k3/8/8/8/KB6 w - - 0 1", {}, {}},
      {"k7/8/8/8/8/8/P7/K7 w - - 0 1", {}, {}},
      {"3r4/8/4k3/8/8/8/2R5/K7 w - - 0 1", {}, {"c2d2", "c2c8"}},
      {"8/2q1P3/5k1K/8/8/8/8/8 w - - 0 1", {"e7e8n"}, {}},
      {"8/8/8/4k3/8/8/8/KQ6 w - - 84 1", {}, {}},
      {"k7/8/1K6/8/8/8/8/7Q b - - 99 1", {}, {}},
  };
  for (const auto& c : cases) {
    State s = fen(c.fen);
    const auto result = syzygy::probe_syzygy_line(s);
    ASSERT_TRUE(result) << c.fen;
    EXPECT_EQ(result->first, 0) << c.fen;
    ASSERT_EQ(result->second.size(), 1u) << c.fen;
    const std::string move = tbtest::move_name(result->second[0]);
    if (!c.allowed.empty()) {
      EXPECT_TRUE(c.allowed.count(move)) << c.fen << ": " << move;
    }
    EXPECT_FALSE(c.refused.count(move)) << c.fen << ": " << move;
  }
}

TEST_F(Syzygy, FinishedGamesGiveNoMove) {
  State mate = fen("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1");
  State stalemate = fen("k7/8/1QK5/8/8/8/8/8 b - - 0 1");
  const auto m = syzygy::probe_syzygy_line(mate), s = syzygy::probe_syzygy_line(stalemate);
  ASSERT_TRUE(m && s);
  EXPECT_EQ(m->first, -25000);
  EXPECT_EQ(s->first, 0);
  EXPECT_TRUE(m->second.empty() && s->second.empty());
}

// The library aborts the process on positions it cannot index; the adapter
// must refuse them instead. Also refused: more men than the tables hold.
TEST_F(Syzygy, RefusesPositionsTheLibraryCannotTake) {
  const State cases[] = {
      // Black's king in check with White to move.
      tbtest::place({{WhiteKing, 0}, {WhiteQueen, 1}, {BlackKing, 57}}, White),
      // No Black king.
      tbtest::place({{WhiteKing, 0}, {WhiteQueen, 1}, {BlackQueen, 57}}, White),
      // A pawn on the last rank.
      tbtest::place({{WhiteKing, 0}, {WhitePawn, 60}, {BlackKing, 36}}, White),
      // Five men.
      fen("8/8/8/4k3/8/8/8/KQRB4 w - - 0 1"),
  };
  for (const State& c : cases) {
    State s = c;
    EXPECT_FALSE(syzygy::probe_syzygy_wdl(s, 0));
    EXPECT_FALSE(syzygy::probe_syzygy_line(s));
  }
}

TEST(SyzygyWrapper, RefusesCastlingAndClock) {
  // King a1, queen b1 against king e5: a win when the probe is made at all.
  const uint64_t w = 0x3, b = uint64_t(1) << 36, k = 0x1 | b, q = 0x2;
  EXPECT_EQ(tb_probe_wdl(w, b, k, q, 0, 0, 0, 0, 0, 1, 0, true), TB_RESULT_FAILED);
  EXPECT_EQ(tb_probe_wdl(w, b, k, q, 0, 0, 0, 0, 1, 0, 0, true), TB_RESULT_FAILED);
  EXPECT_EQ(tb_probe_root(w, b, k, q, 0, 0, 0, 0, 0, 1, 0, true), TB_RESULT_FAILED);
}

bool probes_work() {
  State s = fen(KQK_WIN);
  const auto wdl = syzygy::probe_syzygy_wdl(s, 0);
  const auto line = syzygy::probe_syzygy_line(s);
  return wdl && *wdl == 10000 && line && line->first == 9983;
}

bool probes_refused() {
  State s = fen(KQK_WIN);
  return !syzygy::probe_syzygy_wdl(s, 0) && !syzygy::probe_syzygy_line(s);
}

// Paths that load nothing leave tables in use but none usable, also right
// after real tables were loaded; a path with a NUL byte is refused.
TEST(SyzygyPaths, NothingLoadedMeansNoProbe) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  for (const char* path : {"/nonexistent/syzygy", "<empty>", ""}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
    ASSERT_TRUE(probes_work());
    EXPECT_TRUE(syzygy::initialize_syzygy(path));
    EXPECT_TRUE(global::syzygy_enabled());
    EXPECT_EQ(syzygy::syzygy_support(), 0u);
    EXPECT_TRUE(probes_refused());
  }
  ASSERT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
  EXPECT_FALSE(syzygy::initialize_syzygy(std::string_view("/work\0/x", 8)));
  EXPECT_FALSE(global::syzygy_enabled());
  EXPECT_EQ(syzygy::syzygy_support(), 0u);
  EXPECT_TRUE(probes_refused());
}

// The option sequence of a session: set, probe, disable, set again, empty,
// set again, probe. Releasing tables writes nothing on standard error.
TEST(SyzygyPaths, ReopenAfterDisableAndEmpty) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
  EXPECT_EQ(syzygy::syzygy_support(), 4u);
  EXPECT_TRUE(probes_work());
  syzygy::disable_syzygy();
  EXPECT_FALSE(global::syzygy_enabled());
  EXPECT_EQ(syzygy::syzygy_support(), 0u);
  EXPECT_TRUE(probes_refused());
  EXPECT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
  EXPECT_TRUE(probes_work());
  EXPECT_TRUE(syzygy::initialize_syzygy(""));
  EXPECT_TRUE(probes_refused());
  EXPECT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
  EXPECT_TRUE(global::syzygy_enabled());
  EXPECT_EQ(syzygy::syzygy_support(), 4u);
  EXPECT_TRUE(probes_work());
  syzygy::disable_syzygy();
  syzygy::disable_syzygy();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace fs = std::filesystem;

std::vector<char> table_bytes(const std::string& name) {
  return test::read_file<std::vector<char>>(SYZYGY_DIR + "/" + name);
}

using test::write_file;

// Damaged copies of real tables, and things that are not files at all.
struct BadFile {
  const char* name;
  const char* reason;  // the start of the refusal's reason
  std::function<void(const std::string& path)> make;
  const char* fen;  // a position of that table
  int16_t score;    // its probe at height 3 from good tables
};

const char* const KPKP_WIN = "8/8/8/Pp6/8/8/2k5/K7 w - b6 0 1";

const BadFile BAD_FILES[] = {
    {"KPvKP.rtbw", "truncated (16 bytes",
     [](const std::string& p) {
       std::vector<char> b = table_bytes("KPvKP.rtbw");
       b.resize(16);
       write_file(p, b);
     },
     KPKP_WIN, 9997},
    {"KPvKP.rtbw", "",
     [](const std::string& p) {
       // 2% of the bytes garbled, anywhere.
       std::vector<char> b = table_bytes("KPvKP.rtbw");
       std::mt19937 random(7);
       for (size_t i = 0; i < b.size() / 50; i++) b[random() % b.size()] = char(random());
       write_file(p, b);
     },
     KPKP_WIN, 9997},
    {"KRvK.rtbw", "bad magic number",
     [](const std::string& p) {
       std::vector<char> b = table_bytes("KRvK.rtbw");
       b[1] ^= 1;
       write_file(p, b);
     },
     "8/8/8/8/3k4/8/8/KR6 w - - 0 1", 9997},
    {"KRvK.rtbw", "longer than its header says",
     [](const std::string& p) {
       std::vector<char> b = table_bytes("KRvK.rtbw");
       b.insert(b.end(), 64, 0);
       write_file(p, b);
     },
     "8/8/8/8/3k4/8/8/KR6 w - - 0 1", 9997},
    // The right size, but the pieces, or a block length that the sparse
    // index contradicts.
    {"KQvKR.rtbw", "damaged header",
     [](const std::string& p) {
       std::vector<char> b = table_bytes("KQvKR.rtbw");
       b[6] ^= 1;
       write_file(p, b);
     },
     "3k4/8/2K5/8/8/8/3r4/7Q w - - 0 1", 9997},
    {"KQvKR.rtbw", "damaged index",
     [](const std::string& p) {
       std::vector<char> b = table_bytes("KQvKR.rtbw");
       b[2462] ^= 1;
       write_file(p, b);
     },
     "3k4/8/2K5/8/8/8/3r4/7Q w - - 0 1", 9997},
    {"KRvKP.rtbw", "not a regular file", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "8/8/8/4k3/8/1p6/8/K1R5 w - - 0 1", 9997},
    {"KBvK.rtbw", "not a regular file", [](const std::string& p) { ASSERT_TRUE(fs::create_directory(p)); },
     "8/8/8/4k3/8/8/8/KB6 w - - 0 1", 0},
};

// A bad file in the first directory of the path is refused with its name,
// a good copy later in the path is used instead, and the other good tables
// of the first directory still answer.
TEST(SyzygyFiles, BadFilesAreRefusedAndLaterCopiesUsed) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  for (const BadFile& c : BAD_FILES) {
    SCOPED_TRACE(std::string(c.name) + " " + c.reason);
    tbtest::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    c.make(dir / c.name);
    for (const char* good : {"KQvK.rtbw", "KQvK.rtbz"}) {
      fs::create_symlink(SYZYGY_DIR + "/" + good, dir / good);
    }
    for (const std::string& path : {dir.path, dir.path + ":" + SYZYGY_DIR}) {
      std::vector<std::string> refused;
      ASSERT_TRUE(syzygy::initialize_syzygy(path, &refused));
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_TRUE(refused[0].starts_with(dir / c.name + ": " + c.reason)) << refused[0];
      EXPECT_TRUE(probes_work());
      const auto score = syzygy::probe_syzygy_wdl(fen(c.fen), 3);
      if (path == dir.path) {
        EXPECT_EQ(syzygy::syzygy_support(), 3u);
        EXPECT_FALSE(score);
      } else {
        EXPECT_EQ(syzygy::syzygy_support(), 4u);
        ASSERT_TRUE(score);
        EXPECT_EQ(*score, c.score);
      }
    }
  }
  syzygy::disable_syzygy();
}

// Random legal placements (no side-not-to-move check, pawns off the first and
// last ranks) of the given men besides the kings, either side to move.
std::vector<State> placements(const std::vector<Piece>& men, unsigned count, std::mt19937& random) {
  std::vector<State> out;
  while (out.size() < count) {
    std::vector<std::pair<Piece, unsigned>> placed;
    std::set<unsigned> used;
    std::vector<Piece> all{WhiteKing, BlackKing};
    all.insert(all.end(), men.begin(), men.end());
    for (Piece p : all) {
      unsigned sq;
      do {
        sq = piece::kind(p) == Pawn ? 8 + random() % 48 : random() % 64;
      } while (used.count(sq));
      used.insert(sq);
      placed.push_back({p, sq});
    }
    const State s = tbtest::place(placed, random() % 2 ? White : Black);
    if (!s.in_check(!s.turn)) out.push_back(s);
  }
  return out;
}

// Four-man positions of many materials; their probes follow captures and
// promotions into the three-man tables.
std::vector<State> four_man_positions() {
  const std::vector<std::vector<Piece>> materials = {
      {WhiteQueen, BlackRook},  {WhiteRook, BlackPawn},     {WhitePawn, BlackPawn},
      {WhiteQueen, WhitePawn},  {WhiteBishop, WhiteKnight}, {WhiteRook, BlackKnight},
      {WhiteKnight, WhitePawn}, {WhiteBishop, WhitePawn},   {WhiteQueen, BlackQueen},
      {WhiteRook, BlackBishop}, {WhitePawn, WhitePawn},     {BlackQueen, WhiteKnight},
      {BlackRook, WhiteRook},   {BlackBishop, WhitePawn},   {BlackQueen, BlackPawn},
      {WhiteKnight, BlackPawn},
  };
  std::mt19937 random(11);
  std::vector<State> out;
  for (const auto& men : materials) {
    for (State& s : placements(men, 4, random)) out.push_back(std::move(s));
  }
  return out;
}

using Line = std::optional<std::pair<int16_t, std::vector<Move>>>;

// Every round loads the tables afresh and lets threads meet them for the
// first time together: three make the search's probes, each in its own
// order, and one the root probes of a "go" given during a search. Each
// answer must be the one a lone thread gets.
TEST(SyzygyThreads, FirstProbesFromSeveralThreadsAtOnce) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  const std::vector<State> positions = four_man_positions();
  ASSERT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
  std::vector<std::optional<int16_t>> wdl;
  std::vector<Line> lines;
  for (const State& p : positions) {
    wdl.push_back(syzygy::probe_syzygy_wdl(p, 0));
    State s = p;
    lines.push_back(syzygy::probe_syzygy_line(s));
    ASSERT_TRUE(wdl.back() && lines.back()) << p.to_fen();
  }
  constexpr unsigned ROUNDS = 12, SEARCHERS = 3;
  constexpr size_t ROOT_STRIDE = 4;  // root probes follow whole lines: a sample does
  for (unsigned round = 0; round < ROUNDS; ++round) {
    ASSERT_TRUE(syzygy::initialize_syzygy(SYZYGY_DIR));
    std::atomic<unsigned> waiting{SEARCHERS + 1};
    std::vector<std::vector<std::optional<int16_t>>> seen(SEARCHERS);
    std::vector<Line> seen_lines(positions.size());
    auto start_together = [&] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) {
      }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < SEARCHERS; ++t) {
      threads.emplace_back([&, t] {
        seen[t].resize(positions.size());
        std::vector<size_t> order(positions.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(t));
        start_together();
        for (size_t i : order) seen[t][i] = syzygy::probe_syzygy_wdl(positions[i], 0);
      });
    }
    threads.emplace_back([&] {
      start_together();
      for (size_t i = 0; i < positions.size(); i += ROOT_STRIDE) {
        State s = positions[i];
        seen_lines[i] = syzygy::probe_syzygy_line(s);
      }
    });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < positions.size(); ++i) {
      for (unsigned t = 0; t < SEARCHERS; ++t) EXPECT_EQ(seen[t][i], wdl[i]) << positions[i].to_fen();
      if (i % ROOT_STRIDE == 0) {
        EXPECT_EQ(seen_lines[i], lines[i]) << positions[i].to_fen();
      }
    }
  }
  syzygy::disable_syzygy();
}

const char* const KRKN_WIN = "7n/8/8/3k4/8/8/8/KR6 w - - 0 1";

// Ways a checked table turns bad before its first probe.
const struct {
  const char* what;
  void (*change)(const std::string& path);
} LATER_CHANGES[] = {
    {"cut to 64 bytes", [](const std::string& p) { fs::resize_file(p, 64); }},
    {"emptied", [](const std::string& p) { fs::resize_file(p, 0); }},
    {"removed", [](const std::string& p) { fs::remove(p); }},
    {"replaced",
     [](const std::string& p) {
       fs::copy_file(SYZYGY_DIR + "/KQvKR.rtbw", p + ".new"), fs::rename(p + ".new", p);
     }},
};

// A copy of the tables that KRvKN and KQvK probes read.
void copy_tables(const tbtest::TempDir& dir) {
  for (const char* stem : {"KRvKN", "KRvK", "KNvK", "KQvK"}) {
    for (const char* suffix : {".rtbw", ".rtbz"}) {
      fs::copy_file(SYZYGY_DIR + "/" + stem + suffix, dir / (std::string(stem) + suffix));
    }
  }
}

// A table that changes after the checks accepted it is no longer probed;
// the other tables still answer.
TEST(SyzygyFiles, TablesChangedAfterTheChecksAreNotProbed) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  for (const auto& c : LATER_CHANGES) {
    SCOPED_TRACE(c.what);
    tbtest::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    copy_tables(dir);
    std::vector<std::string> refused;
    ASSERT_TRUE(syzygy::initialize_syzygy(dir.path, &refused));
    ASSERT_TRUE(refused.empty());
    ASSERT_EQ(syzygy::syzygy_support(), 4u);
    c.change(dir / "KRvKN.rtbw");
    c.change(dir / "KRvKN.rtbz");
    State s = fen(KRKN_WIN);
    EXPECT_FALSE(syzygy::probe_syzygy_wdl(s, 3));
    EXPECT_FALSE(syzygy::probe_syzygy_line(s));
    // After the rook takes the knight.
    const auto krk = syzygy::probe_syzygy_wdl(fen("8/8/8/3k4/8/8/2R5/K7 b - - 0 1"), 3);
    ASSERT_TRUE(krk);
    EXPECT_EQ(*krk, -9997);
    EXPECT_TRUE(probes_work());
  }
  syzygy::disable_syzygy();
}

// Through the program: with the table cut short after "setoption", a search
// of its position answers as if it had no table.
TEST(SyzygyFiles, ProgramSearchesOnWhenATableWasCutAfterTheChecks) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  tbtest::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  copy_tables(dir);
  test::Engine e;
  e.send("setoption name SyzygyPath value " + dir.path);
  e.send("isready");
  ASSERT_EQ(e.line(), "readyok");
  fs::resize_file(dir / "KRvKN.rtbw", 64);
  fs::resize_file(dir / "KRvKN.rtbz", 64);
  for (const char* threads : {"1", "4"}) {
    e.send(std::string("setoption name Threads value ") + threads);
    e.send(std::string("position fen ") + KRKN_WIN);
    e.send("go depth 6");
    const std::vector<std::string> lines = e.until("bestmove ");
    ASSERT_FALSE(lines.empty()) << threads;
    // A search's own lines, not the tables' one-line answer.
    EXPECT_NE(lines.front(), "info depth 1 seldepth 1 nodes 1 time 0 score") << threads;
    EXPECT_GT(lines.size(), 2u) << threads;
  }
  EXPECT_EQ(e.finish(), 0);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

// The program started with TMPDIR set to tmp (where it keeps its directories
// of links) and the given disposition of SIGHUP.
std::unique_ptr<test::Engine> start_in(const std::string& tmp, void (*hangup)(int) = SIG_DFL) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  void (*previous)(int) = signal(SIGHUP, hangup);
  auto e = std::make_unique<test::Engine>();
  signal(SIGHUP, previous);
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
  return e;
}

// The same on a path where one file is refused: so it keeps a private
// directory of links in tmp.
std::unique_ptr<test::Engine> start_with_links(const std::string& tmp, const std::string& tables,
                                               void (*hangup)(int) = SIG_DFL) {
  std::unique_ptr<test::Engine> e = start_in(tmp, hangup);
  e->send("setoption name SyzygyPath value " + tables);
  e->send("isready");
  EXPECT_EQ(e->line(), "readyok");
  const std::vector<std::string> made = entries(tmp);
  EXPECT_EQ(made.size(), 1u);
  for (const std::string& name : made) EXPECT_TRUE(name.starts_with("corvane-syzygy-")) << name;
  return e;
}

// The directory of links goes at every end of the program: the session's
// own ends, a reader that stops reading, and the signals that end it, also
// during a search; the signals still end the program as signals do.
TEST(SyzygyLinks, PrivateDirectoryGoesAtEveryEnd) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  tbtest::TempDir tables;
  ASSERT_FALSE(tables.path.empty());
  write_file(tables / "KRvK.rtbw", std::string(16, '\0'));
  fs::create_symlink(SYZYGY_DIR + "/KQvK.rtbw", tables / "KQvK.rtbw");
  const struct {
    const char* end;
    int signal;  // 0: none
    int status;
  } cases[] = {
      {"quit", 0, 0},
      {"end of input", 0, 0},
      {"closed output", 0, 0},
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGINT", SIGINT, 128 + SIGINT},
      {"SIGHUP", SIGHUP, 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    tbtest::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::unique_ptr<test::Engine> e = start_with_links(tmp.path, tables.path);
    const std::string end = c.end;
    if (end == "quit") e->send("quit");
    if (end == "end of input") e->close_input();
    if (end == "closed output") {
      close(e->from_out);
      e->from_out = -1;
      e->send("isready");
    }
    if (c.signal) {
      e->send("go infinite");
      e->send("isready");
      EXPECT_FALSE(e->until("readyok").empty());
      kill(e->pid, c.signal);
    }
    EXPECT_EQ(e->wait(20), c.status);
    EXPECT_TRUE(entries(tmp.path).empty());
  }
  // A hangup that the parent ignores (nohup) stays ignored.
  tbtest::TempDir tmp;
  std::unique_ptr<test::Engine> e = start_with_links(tmp.path, tables.path, SIG_IGN);
  kill(e->pid, SIGHUP);
  e->send("isready");
  EXPECT_EQ(e->line(), "readyok");
  e->send("quit");
  EXPECT_EQ(e->wait(20), 0);
  EXPECT_TRUE(entries(tmp.path).empty());
}

// A path on which every table file is refused loads nothing: the program
// names the file, makes no directory of links and searches on without
// tables. Each kind of bad file, alone in its directory.
TEST(SyzygyFiles, ProgramSearchesOnWhenEveryFileIsRefused) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  for (const BadFile& c : BAD_FILES) {
    SCOPED_TRACE(std::string(c.name) + " " + c.reason);
    tbtest::TempDir tables, tmp;
    ASSERT_FALSE(tables.path.empty() || tmp.path.empty());
    c.make(tables / c.name);
    std::vector<std::string> refused;
    EXPECT_TRUE(syzygy::initialize_syzygy(tables.path, &refused));
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_EQ(syzygy::syzygy_support(), 0u);
    std::unique_ptr<test::Engine> e = start_in(tmp.path);
    e->send("isatty stderr true");
    const std::string errors = e->errors_of("setoption name SyzygyPath value " + tables.path);
    EXPECT_NE(errors.find("error: ignored syzygy file " + tables / c.name + ": " + c.reason),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("note: initialized 0-man syzygy tablebase"), std::string::npos) << errors;
    EXPECT_TRUE(entries(tmp.path).empty());
    e->send(std::string("position fen ") + c.fen);
    e->send("go depth 4");
    EXPECT_FALSE(e->until("bestmove ").empty());
    e->send("quit");
    EXPECT_EQ(e->wait(20), 0);
  }
  syzygy::disable_syzygy();
}

// Writes bytes over a file without cutting it, as "dd conv=notrunc" does.
void overwrite_in_place(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::mt19937 random(3);
  const uintmax_t size = fs::file_size(path);
  f.seekp(64);
  for (uintmax_t i = 64; i < size; ++i) f.put(char(random()));
}

// Ways a table in use changes on disk, as copying tables into place while
// the program runs does.
const struct {
  const char* what;
  void (*change)(const std::string& path);
  bool wdl;  // the win-draw-loss file too, not only the distance-to-zeroing one
} CHANGES_IN_USE[] = {
    {"emptied", [](const std::string& p) { fs::resize_file(p, 0); }, true},
    {"written over", overwrite_in_place, true},
    {"distance file written over", overwrite_in_place, false},
};

const char* const KRKN_ROOT = "8/8/8/3k4/8/8/1n6/K1R5 w - - 0 1";

// A table already probed (both its files set up by the library) and then
// changed is dropped at the next check, which names each changed file once;
// the tables it reaches still answer.
TEST(SyzygyFiles, TablesChangedInUseAreDroppedAtTheNextCheck) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  for (const auto& c : CHANGES_IN_USE) {
    SCOPED_TRACE(c.what);
    tbtest::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    copy_tables(dir);
    ASSERT_TRUE(syzygy::initialize_syzygy(dir.path));
    State s = fen(KRKN_ROOT);
    ASSERT_TRUE(syzygy::probe_syzygy_wdl(s, 3));
    ASSERT_TRUE(syzygy::probe_syzygy_line(s));
    std::vector<std::string> expected;
    for (const char* suffix : {".rtbw", ".rtbz"}) {
      if (!c.wdl && std::string(suffix) == ".rtbw") continue;
      c.change(dir / ("KRvKN" + std::string(suffix)));
      expected.push_back(dir / ("KRvKN" + std::string(suffix)) + ": changed since it was checked");
    }
    std::vector<std::string> changed;
    syzygy::drop_changed_tables(&changed);
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(syzygy::probe_syzygy_wdl(s, 3).has_value(), !c.wdl);
    EXPECT_FALSE(syzygy::probe_syzygy_line(s));
    const auto krk = syzygy::probe_syzygy_wdl(fen("8/8/8/3k4/8/8/2R5/K7 b - - 0 1"), 3);
    ASSERT_TRUE(krk);
    EXPECT_EQ(*krk, -9997);
    EXPECT_TRUE(probes_work());
    changed.clear();
    syzygy::drop_changed_tables(&changed);
    EXPECT_TRUE(changed.empty());
  }
  syzygy::disable_syzygy();
}

// Through the program: a search of a KRvKN position, its table changed on
// disk, then another KRvKN position. The program names the changed files,
// searches on without that table and ends as it should, its directory of
// links (when a refused file made one) removed.
TEST(SyzygyFiles, ProgramSearchesOnWhenATableInUseChanges) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  for (const auto& c : CHANGES_IN_USE) {
    if (!c.wdl) continue;
    for (bool links : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (links ? ", through links" : ""));
      tbtest::TempDir tables, tmp;
      ASSERT_FALSE(tables.path.empty() || tmp.path.empty());
      copy_tables(tables);
      if (links) write_file(tables / "KPvKP.rtbw", std::string(16, '\0'));
      std::unique_ptr<test::Engine> e = start_in(tmp.path);
      e->send("isatty stderr true");
      e->errors_of("setoption name SyzygyPath value " + tables.path);
      EXPECT_EQ(entries(tmp.path).size(), links ? 1u : 0u);
      e->send(std::string("position fen ") + KRKN_ROOT);
      e->send("go movetime 100");
      const std::vector<std::string> first = e->until("bestmove ");
      ASSERT_FALSE(first.empty());
      EXPECT_TRUE(first.front().starts_with("info depth 1 seldepth 1 nodes 1 time 0 score "))
          << first.front();
      for (const char* suffix : {".rtbw", ".rtbz"}) c.change(tables / ("KRvKN" + std::string(suffix)));
      for (const char* position : {"8/8/8/3k4/8/4n3/8/K1R5 w - - 0 1", KRKN_WIN}) {
        e->send(std::string("position fen ") + position);
        e->send("go depth 8");
        const std::vector<std::string> lines = e->until("bestmove ");
        ASSERT_FALSE(lines.empty()) << position;
        EXPECT_GT(lines.size(), 2u) << position;  // a search, not the tables' answer
      }
      e->send("isready");
      EXPECT_EQ(e->line(), "readyok");
      e->send("quit");
      EXPECT_EQ(e->wait(20), 0);
      for (const char* suffix : {".rtbw", ".rtbz"}) {
        const std::string line =
            "error: ignored syzygy file " + tables / "KRvKN" + suffix + ": changed since it was checked\n";
        const size_t at = e->err.find(line);
        EXPECT_NE(at, std::string::npos) << e->err;
        EXPECT_EQ(e->err.find(line, at + 1), std::string::npos) << "named twice";
      }
      EXPECT_TRUE(entries(tmp.path).empty());
    }
  }
}

}  // namespace
}  // namespace corvane
