#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "context.h"
#include "datagen.h"
#include "global.h"
#include "import.h"
#include "rand.h"
#include "resolve.h"
#include "search.h"
#include "state.h"
#include "test_bootstrap.h"
#include "test_data_helpers.h"
#include "test_support.h"
#include "test_tools.h"

using namespace corvane;
using datagen::Effort;
using datagen::OpeningParams;
using datagen::plan_openings;

namespace {

using test::position;

// A fresh table and generation counter, so that a run depends only on its
// arguments.
void fresh_table() {
  cache::initialize_cache(size_t(16) << 20);
  global::GLOB.generation.store(0);
}

OpeningParams params(uint64_t total, double target, uint8_t procs = 1, bool moves = false,
                     bool random = false) {
  OpeningParams p;
  p.total_todo = total;
  p.branch_target = target;
  p.num_procs = procs;
  p.gen_moves = moves;
  p.rand_startpos = random;
  return p;
}

}  // namespace

TEST(DataGen, OpeningPlan) {
  struct Row {
    OpeningParams args;
    unsigned length;
    double factor;
    uint64_t todo;
  } rows[] = {
      {params(10000, 5), 2, std::sqrt(50.0), 10000},
      {params(2000, 5, 15), 3, std::cbrt(80.0), 134},
      {params(3000, 4, 1, true), 0, std::numeric_limits<double>::infinity(), 3000},
      {params(1000000, 3, 1, false, true), 2, std::sqrt(5000.0 / 324.0), 1000000},
      {params(UINT64_MAX, 1e6, 1), 3, std::cbrt(double(UINT64_MAX) / 200.0), UINT64_MAX},
  };
  for (const Row& row : rows) {
    Result<datagen::OpeningPlan> p = plan_openings(row.args);
    ASSERT_TRUE(p) << p.error;
    EXPECT_EQ(p.value.length, row.length);
    if (std::isinf(row.factor))
      EXPECT_EQ(p.value.branching_factor, row.factor);
    else
      EXPECT_NEAR(p.value.branching_factor, row.factor, 1e-12 * row.factor);
    EXPECT_EQ(p.value.num_todo, row.todo);
  }
  // Targets that leave ln(space) / ln(target) undefined are refused.
  for (double target : {1.0, 0.5, 0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    Result<datagen::OpeningPlan> p = plan_openings(params(200, target));
    EXPECT_FALSE(p) << target;
  }
  EXPECT_FALSE(plan_openings(params(10000, 5, 0)));
  // The size must ask for more than one opening per start position: more
  // than 200 lines (2500 tokens) a game, a game an eighth as large when
  // several processes share the task, 324 times as many with random starts.
  const struct {
    OpeningParams args;
    bool ok;
  } sizes[] = {
      {params(0, 5), false},
      {params(200, 5), false},
      {params(201, 5), true},
      {params(2500, 5, 1, true), false},
      {params(2501, 5, 1, true), true},
      {params(25, 5, 2), false},
      {params(26, 5, 2), true},
      {params(64800, 5, 1, false, true), false},
      {params(64801, 5, 1, false, true), true},
  };
  for (const auto& size : sizes) {
    Result<datagen::OpeningPlan> p = plan_openings(size.args);
    EXPECT_EQ(p.is_ok(), size.ok) << size.args.total_todo;
    if (!size.ok) {
      EXPECT_STREQ(p.error, "size of dataset too small: it asks for at most one opening per start position");
    }
  }
}

TEST(DataGen, OpeningChoiceSpreadsByOneDeviation) {
  // A unit-variance draw on [-2.45, 2.45] around 3 gives widths 1 to 5.
  rand::init_rand(1);
  uint32_t lo = 99, hi = 0;
  for (int i = 0; i < 20000; i++) {
    uint32_t w = datagen::choice_width(3.0, 200);
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  }
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 5u);
  EXPECT_EQ(datagen::choice_width(1e300, 7), 7u);
  EXPECT_EQ(datagen::choice_width(std::numeric_limits<double>::infinity(), 7), 7u);
}

TEST(DataGen, RunsRepeatAndWriteLegalPositions) {
  const std::string a = datatest::temp_path("repeat-a.pos"), b = datatest::temp_path("repeat-b.pos");
  std::remove(a.c_str());
  std::remove(b.c_str());
  const OpeningParams args = params(600, 3);
  for (const std::string& path : {a, b}) {
    fresh_table();
    datagen::Generated g =
        datagen::generate_training_data(path, args, State::startpos(), 42, Effort::fixed_depth(2));
    ASSERT_FALSE(g.error);
    ASSERT_EQ(g.refusal, nullptr);
    EXPECT_GE(g.samples, 400u);
    EXPECT_GE(g.games, 1u);
  }
  const std::string text = datatest::read_file(a);
  EXPECT_EQ(text, datatest::read_file(b));

  std::unique_ptr<import::QuickReader> q;
  ASSERT_FALSE(import::QuickReader::open(a, q));
  size_t lines = 0, outcomes = 0;
  while (std::optional<import::QuickItem> item = q->next()) {
    ASSERT_FALSE(item->error) << item->error->message;
    Result<State> s = State::from(item->record);
    ASSERT_TRUE(s) << q->buffer;
    EXPECT_LE(std::abs(int(item->record.score)), 1500);
    outcomes += item->record.outcome() != score::Outcome::Unknown;
    lines++;
  }
  EXPECT_EQ(lines * import::POSITIONS_LINE_BYTES, text.size());
  EXPECT_GT(outcomes, 0u);
}

TEST(DataGen, MovesRunWritesATokenPerMove) {
  const std::string path = datatest::temp_path("run.mov");
  std::remove(path.c_str());
  fresh_table();
  // Length 0 from a fixed start: one opening, so one game.
  datagen::Generated g = datagen::generate_training_data(path, params(3000, 5, 1, true),
                                                         position("1n2k3/P6P/8/8/8/8/p6p/4K1N1 w - - 0 1"), 3,
                                                         Effort::fixed_depth(1));
  ASSERT_FALSE(g.error);
  EXPECT_EQ(g.games, 1u);
  std::unique_ptr<import::MovesReader> m;
  ASSERT_FALSE(import::MovesReader::open(path, m));
  uint64_t tokens = 0;
  while (std::optional<import::MovesItem> item = m->next()) {
    ASSERT_FALSE(item->error) << item->error->message;
    Result<State> s = State::from(item->record);
    ASSERT_TRUE(s);
    auto [early, late] = s.value.legal_moves();
    size_t wanted = 0;
    for (const MoveList* list : {&early, &late})
      for (const Move& mv : *list) wanted += !mv.is_promotion() || piece::kind(mv.promotion) == Queen;
    EXPECT_EQ(item->tokens.size(), wanted) << m->buffer;
    for (const import::MoveToken& t : item->tokens) EXPECT_TRUE(import::find_move(s.value, t.code));
    tokens += item->tokens.size();
  }
  EXPECT_EQ(tokens, g.samples);
}

// Three tiny games from fixed starts (length 0: one game each), searched
// one ply deep over the material network. Every line is checked: first the
// game's recorded positions in the order played, each with its White-view
// score and the game's result, then the quiescence leaves that are no game
// position, with their own score and no result. A position is recorded only
// when its static value agrees with its quiescence value (no capture or
// promotion pending) and its score lies within 1500.
TEST(DataGen, TinyGamesLabelEveryLine) {
  const corvane::test::Bootstrap bootstrap;
  using score::Outcome;
  struct Line {
    const char* fen;
    int score;
    Outcome outcome;
  };
  const struct Game {
    const char* what;
    const char* start;
    std::vector<Line> lines;
  } games[] = {
      // 1. a7 (recorded), h6 (recorded: Black sees the queen coming),
      // 2. a8=Q (pending promotion: not recorded), then mate scores and
      // Qh1#: Black, to move, is mated and White wins.
      {"mate",
       "8/3K3k/P7/8/1p6/1P4R1/8/8 w - - 0 1",
       {{"8/3K3k/P7/8/1p6/1P4R1/8/8 w - - 0 1", 650, Outcome::White},
        {"8/P2K3k/8/8/1p6/1P4R1/8/8 b - - 0 1", 1400, Outcome::White},
        {"8/3K4/P5k1/8/1p6/1P5R/8/8 w - - 0 1", 650, Outcome::Unknown}}},
      // 1... bxa5 (pending capture: not recorded), four quiet plies, b8=Q
      // pending, then six plies beyond 1500 (the queen against a bare king
      // and a pawn): Black resigns, White's score being positive.
      {"resignation",
       "6k1/8/1p6/RP6/8/8/K7/8 b - - 0 1",
       {{"6k1/8/8/pP6/8/8/K7/8 w - - 0 1", 25, Outcome::White},
        {"6k1/8/1P6/p7/8/8/K7/8 b - - 0 1", 19, Outcome::White},
        {"6k1/8/1P6/8/p7/8/K7/8 w - - 0 1", 50, Outcome::White},
        {"6k1/1P6/8/8/p7/8/K7/8 b - - 0 1", 800, Outcome::White},
        {"8/8/8/3k4/p7/4Q3/K7/8 w - - 0 1", 800, Outcome::Unknown}}},
      // 1. g6 stalemates Black: a draw. The stalemate is a quiet leaf of
      // its own ply and was not recorded, so it follows with its own score.
      {"stalemate",
       "7k/5K2/8/p5P1/P7/8/8/8 w - - 0 1",
       {{"7k/5K2/8/p5P1/P7/8/8/8 w - - 0 1", 138, Outcome::Draw},
        {"7k/5K2/6P1/p7/P7/8/8/8 b - - 0 1", 0, Outcome::Unknown}}},
  };
  // A line as text: its position, White-view score and outcome.
  auto text = [](const std::string& fen, int score, Outcome outcome) {
    const char* names[] = {"Black", "Draw", "White"};
    return fen + " | " + std::to_string(score) + " | " +
           (outcome == Outcome::Unknown ? "unknown" : names[int(outcome) + 1]);
  };
  for (const Game& game : games) {
    SCOPED_TRACE(game.what);
    const std::string path = datatest::temp_path(std::string("tiny-") + game.what + ".pos");
    std::remove(path.c_str());
    fresh_table();
    datagen::Generated g = datagen::generate_training_data(path, params(400, 5), position(game.start), 1,
                                                           Effort::fixed_depth(1));
    ASSERT_FALSE(g.error);
    EXPECT_EQ(g.games, 1u);
    EXPECT_EQ(g.samples, game.lines.size());
    std::vector<std::string> want, got;
    for (const Line& l : game.lines) want.push_back(text(l.fen, l.score, l.outcome));
    std::unique_ptr<import::QuickReader> q;
    ASSERT_FALSE(import::QuickReader::open(path, q));
    while (std::optional<import::QuickItem> item = q->next()) {
      ASSERT_FALSE(item->error) << item->error->message;
      Result<State> s = State::from(item->record);
      ASSERT_TRUE(s);
      got.push_back(text(s.value.to_fen(), item->record.score, item->record.outcome()));
    }
    EXPECT_EQ(got, want);
    std::remove(path.c_str());
  }
}

// Black's knight returning to b8 repeats the position a third time: its
// token must be the draw, not White's extra queen.
TEST(DataGen, ChildSearchesSeeTheirOwnRepetition) {
  const corvane::test::Bootstrap bootstrap;  // material scores the fixture relies on
  State s = position("1n2k3/8/8/8/8/8/8/3QK1N1 w - - 0 1");
  auto ctx = std::make_unique<context::Context>();
  ctx->state_history.emplace_back(s.key, true);
  for (const char* mv : {"g1f3", "b8c6", "f3g1", "c6b8", "g1f3", "b8c6", "f3g1"}) {
    auto [early, late] = s.legal_moves();
    bool found = false;
    for (const MoveList* list : {&early, &late}) {
      for (const Move& m : *list) {
        if (found || m.algebraic() != mv) continue;
        s.apply(m);
        ctx->state_history.emplace_back(s.key, m.is_zeroing());
        found = true;
      }
    }
    ASSERT_TRUE(found) << mv;
  }
  fresh_table();
  datagen::Searcher searcher{*ctx, Effort::fixed_depth(3)};
  std::vector<import::MoveToken> tokens;
  datagen::move_tokens(searcher, s, tokens);
  const uint16_t back = uint16_t(Knight << 12 | (42 ^ 56) << 6 | (57 ^ 56));  // c6-b8, mirrored
  bool seen = false;
  for (const import::MoveToken& t : tokens) {
    if (t.code == back) {
      EXPECT_EQ(t.score, 0);
      seen = true;
    } else {
      EXPECT_GT(t.score, 500);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(ctx->state_history.size(), 8u);
}

// The game ended by repetition; a leaf collected on the way is a position of
// its own and keeps its value.
TEST(DataGen, LeavesAreNotScoredByTheGamesRepetition) {
  const corvane::test::Bootstrap bootstrap;  // material scores the fixture relies on
  State s = position("1n2k3/8/8/8/8/8/8/3QK1N1 w - - 0 1");
  auto ctx = std::make_unique<context::Context>();
  for (int i = 0; i < 3; i++) ctx->state_history.emplace_back(s.key, false);
  ASSERT_TRUE(search::threefold(ctx->state_history));
  fresh_table();
  datagen::Searcher searcher{*ctx, Effort::fixed_depth(3)};
  resolve::Leaf leaf{position("1n2k3/8/8/8/8/8/8/2Q1K1N1 b - - 0 1"), -800};
  EXPECT_LT(datagen::score_leaf(searcher, leaf), -500);
}

// A counter left at its maximum by an earlier run must not end the next
// run's watchdog at its first look (the opening walk runs no search); the
// hanging search that follows is still stopped.
TEST(DataGen, WatchdogStopsAHangingSearchAfterAnEarlierRun) {
  datagen::SEARCH_COUNTER.store(datagen::WATCHDOG_QUIT);
  State s = position("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  auto ctx = std::make_unique<context::Context>();
  fresh_table();
  datagen::Watchdog dog;
  ASSERT_FALSE(dog.start(0.2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  const Move best = datagen::search_score(s, *ctx, 0, Effort::time(40.0)).second;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  dog.stop();
  EXPECT_LT(secs, 20.0);
  EXPECT_FALSE(best.is_null());
  EXPECT_EQ(datagen::SEARCH_COUNTER.load(), datagen::WATCHDOG_QUIT);
}

// Refusals come before any file is opened; file errors come back as the
// run's error with the watchdog joined.
TEST(DataGen, RefusalsAndFileErrors) {
  const std::string missing = datatest::temp_path("no-such-dir/out.pos");
  datagen::Generated g = datagen::generate_training_data(missing, params(400, 1.0), State::startpos(), 1);
  EXPECT_NE(g.refusal, nullptr);
  EXPECT_FALSE(g.error);
  // A target that keeps the factor below 3: 50 games at 1.5 give length 10
  // and a factor of 50^(1/10) = 1.48.
  g = datagen::generate_training_data(missing, params(10000, 1.5), State::startpos(), 1);
  EXPECT_STREQ(g.refusal, "branching factor must be at least 3.0");
  g = datagen::generate_training_data(missing, params(600, 3), State::startpos(), 1, Effort::fixed_depth(1));
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->os_code, ENOENT);
  fresh_table();
  g = datagen::generate_training_data("/dev/full", params(600, 3), State::startpos(), 1,
                                      Effort::fixed_depth(1));
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->os_code, ENOSPC);
  EXPECT_EQ(g.games, 0u);
}

// Appending to a file whose last record lacks its line feed keeps that
// record and gives it the line feed; a torn record is cut, and said so
// whatever the terminal flags. Both modes, through the tool.
TEST(DataGen, AppendingKeepsAWholeLastRecord) {
  const test::TempDir dir;
  const struct {
    const char* count;
    std::vector<std::string> mode;
  } modes[] = {{"300", {}}, {"5000", {"--moves"}}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.count);
    auto generate = [&](const std::string& path, const char* seed) {
      std::vector<std::string> args{path, seed, m.count, "--nodes", "20"};
      args.insert(args.end(), m.mode.begin(), m.mode.end());
      return test::run_tool("gen_positions", args);
    };
    const std::string first = dir / "first.txt";
    std::remove(first.c_str());
    ASSERT_EQ(generate(first, "1").status, 0);
    const std::string before = datatest::read_file(first);
    ASSERT_TRUE(before.ends_with('\n'));
    const size_t last_start = before.rfind('\n', before.size() - 2) + 1;
    const struct {
      size_t keep;       // bytes of `before` in the file to append to
      std::string note;  // what the tool says about them
    } rows[] = {
        {before.size() - 1, ""},
        {before.size() - 10, "note: " + dir / "cut.txt" + ": cut off unfinished last line " +
                                 std::to_string(std::count(before.begin(), before.end(), '\n')) + " (" +
                                 std::to_string(before.size() - 10 - last_start) +
                                 " bytes without a line feed)\n"},
    };
    for (const auto& row : rows) {
      const std::string path = dir / "cut.txt";
      datatest::write_file(path, before.substr(0, row.keep));
      const test::ToolRun r = generate(path, "2");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, row.note);
      const std::string after = datatest::read_file(path);
      const std::string kept = row.note.empty() ? before : before.substr(0, last_start);
      EXPECT_EQ(after.substr(0, kept.size()), kept);
      EXPECT_GT(after.size(), kept.size());
    }
  }
}

// The generator tool as a user runs it, its standard output on a file.
class DataGenTool : public testing::Test {
 protected:
  test::TempDir dir_;
  std::string out_ = dir_ / "so.txt";

  test::ToolRun run(const std::vector<std::string>& args, const std::string& stdout_path) {
    const int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    test::ToolRun r = test::run_tool("gen_positions", args, fd);
    close(fd);
    return r;
  }
};

// Records written into the tool's own standard output would mix with its
// figures line: every name of that stream is refused, the file stays empty.
TEST_F(DataGenTool, OutputThatIsItsOwnStandardOutputIsRefused) {
  for (const std::string& path :
       {out_, std::string("/dev/stdout"), std::string("/dev/fd/1"), std::string("/proc/self/fd/1")}) {
    SCOPED_TRACE(path);
    const test::ToolRun r = run({path, "1", "300", "--nodes", "50"}, out_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "refused: output file is the program's standard output\n");
    EXPECT_EQ(datatest::read_file(out_), "");
  }
  // /dev/null keeps nothing: writing records there beside the figures is fine.
  const test::ToolRun r = run({"/dev/null", "1", "300", "--nodes", "50"}, "/dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DataGenTool, CountTooSmallIsNamedAsSuch) {
  const std::string data = dir_ / "out.pos";
  for (const char* count : {"0", "200"}) {
    const test::ToolRun r = run({data, "1", count}, out_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "refused: size of dataset too small: it asks for at most one opening per start position\n");
    EXPECT_FALSE(test::exists(data));
  }
}
