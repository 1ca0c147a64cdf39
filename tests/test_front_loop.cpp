// The command loop's state changes, driven line by line in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global.h"
#include "timelimits.h"
#include "uci.h"
#include "uci_internal.h"

namespace corvane {
namespace {

struct LoopTest : testing::Test {
  uci::Loop loop;
  void SetUp() override { uci::set_up(loop); }
  void TearDown() override {
    util::STDOUT_ISATTY = -1;
    util::STDERR_ISATTY = -1;
  }
  void run(std::string_view line) {
    bool quit = false;
    ASSERT_FALSE(uci::handle_line(loop, std::string(line) + "\n", quit));
    ASSERT_FALSE(quit);
  }
  std::vector<bool> flags() const {
    std::vector<bool> f;
    for (const auto& [key, capture] : loop.history) f.push_back(capture);
    return f;
  }
};

TEST_F(LoopTest, PositionKeepsMovesBeforeABadTokenAndOneAccumulator) {
  run("position startpos moves e2e4 zz e7e5");
  EXPECT_EQ(loop.root.to_fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  // The set-up position, flagged, then the move.
  ASSERT_EQ(loop.history.size(), 2u);
  EXPECT_EQ(loop.history[0], (std::pair<uint64_t, bool>{State::startpos().key, true}));
  EXPECT_EQ(loop.history[1].first, loop.root.key);
  EXPECT_EQ(loop.root.s1.size(), 1u);
}

TEST_F(LoopTest, HistoryFlagsCapturesIncludingEnPassant) {
  run("position startpos moves e2e4 a7a6 e4e5 d7d5 e5d6 c7d6 g1f3");
  EXPECT_EQ(flags(), (std::vector<bool>{true, false, false, false, false, true, true, false}));
  // A new set-up starts the history again; "ucinewgame" starts it again from
  // the position on the board, which stays.
  run("position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 e1e2");
  EXPECT_EQ(loop.history.size(), 2u);
  run("ucinewgame");
  EXPECT_EQ(loop.history, (History{{loop.root.key, true}}));
  EXPECT_EQ(loop.root.to_fen(), "4k3/8/8/8/8/8/4K3/8 b - - 1 1");
}

TEST_F(LoopTest, MoveListWithNumbersStartsAgainAndIsAllOrNothing) {
  run("position startpos moves d2d4 d7d5");
  run("1. e4 e5 2. Nf3");
  EXPECT_EQ(loop.root.to_fen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2");
  EXPECT_EQ(loop.history.size(), 4u);
  EXPECT_EQ(loop.root.s1.size(), 1u);

  const std::string before = loop.root.to_fen();
  for (const char* line : {"Nc6 Bb5 a6 Bxc6 Qxh1", "2. Nc6 x. Bb5", "Nc6 Bb5 1 a6"}) {
    run(line);
    EXPECT_EQ(loop.root.to_fen(), before) << line;
    EXPECT_EQ(loop.history.size(), 4u) << line;
  }
  // Move numbers other than 1 are ignored; "1." alone changes nothing.
  run("Nc6 3. Bb5");
  EXPECT_EQ(loop.history.size(), 6u);
  run("1.");
  EXPECT_EQ(loop.history.size(), 6u);
}

TEST_F(LoopTest, RecordsAndFensThatTheReadersRefuseChangeNothing) {
  run("position startpos moves e2e4");
  const std::string before = loop.root.to_fen();
  // Two white kings; a record of 40 symbols with no kings; a 40-character
  // text outside the alphabet; FENs cut short or with stray fields.
  for (const char* line : {
           "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",
           "::::::::::::::::::::::::::::::::::::::::",
           "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
           "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq",
           "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 extra",
           "quick ::::::::::::::::::::::::::::::::::::::::",
           "quick short",
       }) {
    run(line);
    EXPECT_EQ(loop.root.to_fen(), before) << line;
    EXPECT_EQ(loop.history.size(), 2u) << line;
  }
}

TEST_F(LoopTest, RecordLineSetsThePosition) {
  run("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  Result<MiniState> mini = MiniState::from(loop.root);
  ASSERT_TRUE(mini);
  const std::string fen = loop.root.to_fen();
  run("position startpos moves e2e4");
  run("  " + mini.value.to_quick() + "  ");
  // The record keeps placement, rights and side to move, not the clocks.
  EXPECT_EQ(loop.root.to_fen(), fen);
  EXPECT_EQ(loop.history, (History{{loop.root.key, true}}));
  EXPECT_EQ(loop.root.key, loop.root.zobrist());
}

TEST_F(LoopTest, Flip) {
  // The en-passant target belongs to the side that just moved, which moves
  // again after the flip.
  run("position startpos moves e2e4");
  run("flip");
  EXPECT_EQ(loop.root.to_fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(loop.root.key, loop.root.zobrist());
  EXPECT_FALSE(loop.root.incheck);
  EXPECT_EQ(loop.history.size(), 2u);
  // Flipping a side in check away would let its king be taken: refused.
  run("position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
  run("flip");
  EXPECT_EQ(loop.root.turn, White);
  EXPECT_TRUE(loop.root.incheck);
}

TEST_F(LoopTest, IsattyFlags) {
  struct Case {
    const char* line;
    int8_t out, err;
  };
  const Case cases[] = {
      {"isatty true", 1, 1},         {"isatty stderr no", 1, 0}, {"isatty stdout", 1, 0},
      {"isatty STDOUT F", 0, 0},     {"isatty maybe", 0, 0},     {"isatty stderr yes", 0, 1},
      {"isatty stdout bogus", 0, 1},
  };
  for (const Case& c : cases) {
    run(c.line);
    EXPECT_EQ(util::STDOUT_ISATTY, c.out) << c.line;
    EXPECT_EQ(util::STDERR_ISATTY, c.err) << c.line;
  }
}

TEST_F(LoopTest, SettingsCommands) {
  run("threads 252");
  EXPECT_EQ(loop.search_threads, 252u);
  for (const char* line :
       {"threads 253", "threads 0", "threads x", "threads", "threads 99999999999999999999999"}) {
    run(line);
    EXPECT_EQ(loop.search_threads, 252u) << line;
  }
  run("setoption name Threads value 3");
  EXPECT_EQ(loop.search_threads, 3u);
  // Option names in any case; an overhead above its advertised maximum is
  // refused like any spin value out of range.
  run("setoption name threads value 5");
  EXPECT_EQ(loop.search_threads, 5u);
  run("setoption name OVERHEAD value 1000");
  EXPECT_EQ(loop.search_overhead, 1000u);
  for (const char* line : {"setoption name Overhead value 5000", "setoption name overhead value 1001"}) {
    run(line);
    EXPECT_EQ(loop.search_overhead, 1000u) << line;
  }
  run("setoption name Overhead value 0");
  EXPECT_EQ(loop.search_overhead, 0u);
  run("setoption name persist value NO");
  EXPECT_FALSE(global::prev_gen_enabled());
  run("setoption name Persist value YES");
  EXPECT_TRUE(global::prev_gen_enabled());
  run("setoption name syzygypath value /nonexistent/tables");
  EXPECT_TRUE(global::syzygy_enabled());
  run("setoption name SYZYGYPATH value <empty>");
  EXPECT_FALSE(global::syzygy_enabled());
}

// A refused "position" command leaves no position for "go" (the client's
// position is not the one on the board) until the next set-up of any kind;
// moves played on top of it do not end that.
TEST_F(LoopTest, RefusedPositionLastsUntilTheNextSetUp) {
  const char* const refused[] = {
      "position startpos moves e2e4 e7e5 0000 b8c6",
      "position startpos moves e2e4 zz",
      "position fen 8/8/8 w - - 0 1",
      "position 324",
      "position fen",
      "position 0000",
  };
  const std::string record = MiniState::from(State::startpos()).value.to_quick();
  const std::string set_ups[] = {
      "position startpos",         "position 12", "position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1",
      "4k3/8/8/8/8/8/8/4K3 w - -", "1. e4",       record,
      "quick " + record,
  };
  for (const std::string& set_up : set_ups) {
    for (const char* line : refused) {
      run("position startpos moves d2d4");
      ASSERT_FALSE(loop.position_refused);
      run(line);
      EXPECT_TRUE(loop.position_refused) << line;
      run("position d7d5");
      run("e4");
      EXPECT_TRUE(loop.position_refused) << line;
      run(set_up);
      EXPECT_FALSE(loop.position_refused) << line << " then " << set_up;
    }
  }
  // "0000" is the null move, never start arrangement 0: refused as a move,
  // after the moves before it.
  run("position startpos moves e2e4 e7e5 0000 b8c6");
  EXPECT_EQ(loop.root.to_fen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2");
}

// The fields a go command set, in a fixed order.
std::string params_text(const limits::SearchParams& p) {
  std::string out;
  auto add = [&](const char* name, std::optional<size_t> v) {
    if (v) out += std::string(out.empty() ? "" : " ") + name + " " + std::to_string(*v);
  };
  add("movetime", p.movetime);
  add("wtime", p.wtime);
  add("btime", p.btime);
  add("winc", p.winc);
  add("binc", p.binc);
  add("movestogo", p.movestogo);
  add("depth", p.depth ? std::optional<size_t>(*p.depth) : std::nullopt);
  return out;
}

// The go arguments as the search gets them: "ponder" and "infinite" take no
// value, the moves after "searchmoves" are passed over, and the keywords the
// engine ignores take their one value.
TEST(GoParams, KeywordsTakeTheirValuesOnly) {
  struct Case {
    const char* args;
    const char* params;
  };
  const Case cases[] = {
      {"ponder wtime 1000 btime 1000 winc 0 binc 0", "wtime 1000 btime 1000 winc 0 binc 0"},
      {"searchmoves a2a3 h2h3 wtime 1000 btime 1000", "wtime 1000 btime 1000"},
      {"wtime 200 ponder btime 200", "wtime 200 btime 200"},
      {"searchmoves e2e4 ponder movetime 50", "movetime 50"},
      {"searchmoves e2e4 d2d4 infinite", "depth 192"},
      {"infinite searchmoves e2e4", "depth 192"},
      {"searchmoves", ""},
      {"nodes 5000 depth 7", "depth 7"},
      {"mate 3 movestogo 20 wtime 9000", "wtime 9000 movestogo 20"},
      {"wtime -100 btime", "wtime 0"},
      {"depth 256 movetime x", ""},
      {"frobnicate 5 btime 7", "btime 7"},
  };
  for (const Case& c : cases) {
    util::Tokens tokens(c.args);
    EXPECT_EQ(params_text(uci::go_params(tokens)), c.params) << c.args;
  }
}

TEST_F(LoopTest, QuitAndExit) {
  for (const char* line : {"quit", "exit", "  exit now  "}) {
    bool quit = false;
    EXPECT_FALSE(uci::handle_line(loop, line, quit));
    EXPECT_TRUE(quit) << line;
  }
}

}  // namespace
}  // namespace corvane
