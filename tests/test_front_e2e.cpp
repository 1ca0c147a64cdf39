// The program as a client sees it: commands on standard input, answers on
// standard output and standard error, exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_front_engine.h"
#include "test_tb_helpers.h"
#include "uci.h"

namespace corvane {
namespace {

using test::Engine;

std::string fen_of(Engine& e) {
  e.send("fen");
  return e.line().value_or("<none>");
}

// The "error: " and "note: " lines of a text (a search also writes its
// progress lines on a flagged standard error).
std::string messages(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size() - 1;
    std::string_view line(text.data() + at, nl + 1 - at);
    if (line.starts_with("error: ") || line.starts_with("note: ")) out += line;
    at = nl + 1;
  }
  return out;
}

// An engine whose error lines are shown.
struct Terminal : Engine {
  Terminal() { send("isatty stderr true"); }
};

const char* const UCI_ANSWER[] = {
    "id name Corvane 0.1",
    "id author The Corvane developers",
    "option name Hash type spin default 64 min 1 max 262144",
    "option name Threads type spin default 1 min 1 max 252",
    "option name Overhead type spin default 10 min 0 max 1000",
    "option name Persist type check default true",
    "option name Pin type check default false",
    "option name SyzygyPath type string default <empty>",
    "uciok",
};

TEST(FrontProgram, UciAnswerIsExactAndDefaultsAreConstants) {
  Engine e;
  e.send("setoption name Hash value 2");
  e.send("setoption name Threads value 3");
  e.send("uci");
  e.send("isready");
  std::vector<std::string> lines = e.until("readyok");
  ASSERT_EQ(lines.size(), std::size(UCI_ANSWER) + 1);
  for (size_t i = 0; i < std::size(UCI_ANSWER); i++) EXPECT_EQ(lines[i], UCI_ANSWER[i]);
  EXPECT_EQ(e.finish(), 0);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "");
}

TEST(FrontProgram, AnyArgumentPrintsTheHelpOnStandardError) {
  const std::vector<std::vector<std::string>> argument_lists = {{""}, {"--help"}, {"uci", "quit"}};
  for (const auto& args : argument_lists) {
    Engine e(args);
    e.send("uci");
    EXPECT_EQ(e.finish(), 0);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, std::string(uci::HELP) + "\n");
  }
}

TEST(FrontProgram, ExitStatuses) {
  {  // End of input at once: nothing written.
    Engine e;
    EXPECT_EQ(e.finish(), 0);
    EXPECT_EQ(e.out + e.err, "");
  }
  for (const char* word : {"quit", "exit"}) {
    Engine e;
    e.send(word);
    e.send("uci");  // never read
    EXPECT_EQ(e.wait(10), 0);
    EXPECT_EQ(e.out + e.err, "");
  }
  {  // Standard input that cannot be read: one "Error: " line, status 1.
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    Engine e({}, dir);
    close(dir);
    EXPECT_EQ(e.finish(), 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n");
  }
}

TEST(FrontProgram, ErrorLinesAppearOnlyWhenStandardErrorIsFlagged) {
  Engine e;
  EXPECT_EQ(e.errors_of("setoption name Hash value 0"), "");
  EXPECT_EQ(e.errors_of("nonsense"), "");
  EXPECT_EQ(e.errors_of("isatty stderr true"), "");
  EXPECT_EQ(e.errors_of("nonsense"), "error: unknown command\n");
  EXPECT_EQ(e.errors_of("isatty stderr bogus"), "error: invalid value\n");
  EXPECT_EQ(e.errors_of("isatty false"), "");
  EXPECT_EQ(e.errors_of("isatty bogus"), "");
  EXPECT_EQ(e.errors_of("nonsense"), "");
}

TEST(FrontProgram, SetoptionChecksNamesAndValues) {
  struct Case {
    const char* command;
    const char* err;
  };
  const Case cases[] = {
      {"setoption name Hash value 0", "error: invalid value\n"},
      {"setoption name Hash value 262145", "error: invalid value\n"},
      {"setoption name Hash value lots", "error: invalid or missing value\n"},
      {"setoption name Hash value 99999999999999999999999", "error: invalid or missing value\n"},
      {"setoption name Hash", "error: invalid or missing value\n"},
      {"setoption name Hash value 1", ""},
      // Names in any case.
      {"setoption name hash value 16", ""},
      {"setoption name HASH value 0", "error: invalid value\n"},
      {"setoption name threads value 253", "error: invalid value\n"},
      {"setoption name threads value 2", ""},
      {"setoption name Hashes value 16", "error: unrecognized option\n"},
      {"setoption name Threads value 252", ""},
      {"setoption name Threads value 253", "error: invalid value\n"},
      {"setoption name Threads value 1", ""},
      {"setoption name Overhead value 1000", ""},
      {"setoption name Overhead value 1001", "error: invalid value\n"},
      {"setoption name Overhead value 5000", "error: invalid value\n"},
      {"setoption name Overhead value 0", ""},
      {"setoption name Overhead value -1", "error: invalid or missing value\n"},
      {"setoption name Persist value YES", ""},
      {"setoption name Persist value maybe", "error: invalid or missing value\n"},
      {"setoption name Pin value maybe", "error: invalid or missing value\n"},
      {"pin maybe", "error: invalid value\n"},
      {"pin t", ""},
      {"setoption name Pin value n", ""},
      {"setoption Hash value 16", "error: \"setoption\" must be followed by \"name\"\n"},
      {"setoption", "error: \"setoption\" must be followed by \"name\"\n"},
      {"setoption name SyzygyPath value <empty>", ""},
      {"setoption name SyzygyPath value /nonexistent/tables", "note: initialized 0-man syzygy tablebase\n"},
      {"setoption name SyzygyPath value <empty>", "note: syzygy tablebase disabled\n"},
      // A trailing path separator made the library read past the text.
      {"setoption name SyzygyPath value /nonexistent::", "note: initialized 0-man syzygy tablebase\n"},
      {"setoption name SyzygyPath value <empty>", "note: syzygy tablebase disabled\n"},
      {"setoption name syzygypath value /nonexistent", "note: initialized 0-man syzygy tablebase\n"},
      {"setoption name SYZYGYPATH value <empty>", "note: syzygy tablebase disabled\n"},
      {"hash abc", "error: invalid value\n"},
      {"hash 0", "error: invalid value\n"},
      {"hash 2", ""},
      {"threads 253", "error: invalid value\n"},
  };
  Terminal e;
  for (const Case& c : cases) EXPECT_EQ(e.errors_of(c.command), c.err) << c.command;
}

TEST(FrontProgram, TableThatCannotBeHadKeepsTheOldOne) {
  // 256 GiB is more than this machine's memory.
  // Sanitizer builds let the allocator fail instead of ending the program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":allocator_may_return_null=1").c_str(), 1);
  Terminal e;
  EXPECT_EQ(e.errors_of("setoption name Hash value 262144"),
            "error: unable to allocate transposition table\n");
  e.send("go depth 4");
  EXPECT_FALSE(e.until("bestmove").empty());
}

TEST(FrontProgram, PositionCommand) {
  struct Case {
    const char* command;
    const char* fen;
    const char* err;
  };
  const char* const start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  const char* const e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
  const char* const e4_no_ep = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const char* const e4e5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2";
  const Case cases[] = {
      {"position startpos moves e2e4 e7e9 e7e5", e4, "error: unable to parse \"e7e9\"\n"},
      {"position startpos e2e4", e4, ""},
      {"position startpos moves e4", e4, ""},
      {"position 247", start, ""},
      {"position 0 moves", "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", ""},
      {"position startpos", start, ""},
      {"position 324", start, "error: starting position must be less than 324\n"},
      {"position fen 8/8/8/4k3/8/8/8/4K2Q w - - 0 1 moves h1h8", "7Q/8/8/4k3/8/8/8/4K3 b - - 1 1", ""},
      {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", "7Q/8/8/4k3/8/8/8/4K3 b - - 1 1",
       "error: missing en passant target\n"},
      {"position fen", "7Q/8/8/4k3/8/8/8/4K3 b - - 1 1", "error: nothing to parse\n"},
      // Clocks left out read as 0 and 1; the words after the FEN are moves.
      {"position fen rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -", e4_no_ep, ""},
      {"position fen 8/8/8/4k3/8/8/8/4K2Q w - - moves h1h8", "7Q/8/8/4k3/8/8/8/4K3 b - - 1 1", ""},
      {"position fen 8/8/8/4k3/8/8/8/4K2Q w - - 7 h1h8", "7Q/8/8/4k3/8/8/8/4K3 b - - 8 1", ""},
      // The null move is no start arrangement: refused, after the moves
      // before it.
      {"position startpos moves e2e4 e7e5 0000 b8c6", e4e5, "error: unable to parse \"0000\"\n"},
  };
  Terminal e;
  for (const Case& c : cases) {
    EXPECT_EQ(e.errors_of(c.command), c.err) << c.command;
    // The 324 start arrangements put their rooks where the FEN writer says.
    if (std::string(c.command) == "position 0 moves") continue;
    EXPECT_EQ(fen_of(e), c.fen) << c.command;
  }
}

TEST(FrontProgram, LenientInput) {
  struct Case {
    const char* line;
    const char* fen;
    const char* err;
  };
  const char* const open = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
  const char* const kqk = "8/8/8/4k3/8/8/8/4K2Q w - - 0 1";
  const Case cases[] = {
      {"1. e4 e5 2. Nf3", open, ""},
      {"1. e4 e5 2. Nf9", open, "error: unknown command\n"},
      {"x1. e4", open, "error: unknown command\n"},
      {"1.", open, ""},
      {"*", open, ""},
      {kqk, kqk, ""},
      {"8/8/8/4k3/8/8/8/4K2Q w - - 0 x", kqk, "error: trailing fields\n"},
      {"8/8/8/4k3/8/8/8/4K2Q b - - 7", "8/8/8/4k3/8/8/8/4K2Q b - - 7 1", ""},
      {kqk, kqk, ""},
      {"8/8/8/4k3/8/8/8/4KK1Q w - - 0 1", kqk, "error: white must have exactly one king\n"},
      {"1.d4 d5 2.c4", "rnbqkbnr/ppp1pppp/8/3p4/2PP4/8/PP2PPPP/RNBQKBNR b KQkq c3 0 2", ""},
  };
  Terminal e;
  for (const Case& c : cases) {
    EXPECT_EQ(e.errors_of(c.line), c.err) << c.line;
    EXPECT_EQ(fen_of(e), c.fen) << c.line;
  }
  // A 40-character record is a position; "quick" prints one and reads one.
  e.send("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  e.send("quick");
  const std::string record = e.line().value_or("");
  ASSERT_EQ(record.size(), 40u);
  e.send("position startpos");
  EXPECT_EQ(e.errors_of(record), "");
  EXPECT_EQ(fen_of(e), "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  e.send("position startpos");
  EXPECT_EQ(e.errors_of("quick " + record), "note: INVALID *\n");
  EXPECT_EQ(e.errors_of("quick " + record.substr(1)), "error: position must be 40 bytes long\n");
  EXPECT_EQ(fen_of(e), "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
}

std::regex info_line() {
  return std::regex(
      "info depth (\\d+) seldepth \\d+ nodes \\d+ tbhits 0 time \\d+ nps \\d+ score (cp -?\\d+|mate -?\\d+)"
      "( multipv 1 pv( [a-h][1-8][a-h][1-8][qrbn]?)+)?");
}

TEST(FrontProgram, GoDepthPrintsOneInfoLinePerStep) {
  Engine e;
  e.send("position startpos moves e2e4");
  e.send("go depth 3");
  std::vector<std::string> lines = e.until("bestmove ");
  ASSERT_EQ(lines.size(), 4u);
  for (int d = 1; d <= 3; d++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[d - 1], m, info_line())) << lines[d - 1];
    EXPECT_EQ(m[1], std::to_string(d));
  }
  // The best move is the first move of the last line.
  const std::string& last = lines[2];
  const std::string first_pv = last.substr(last.find(" pv ") + 4, 4);
  EXPECT_TRUE(lines[3].starts_with("bestmove " + first_pv)) << lines[3];
}

// The bounds leave room for a loaded machine yet stay below what a lost
// limit would take: the 3 s clock itself, or the 10 s default of a search
// without one.
TEST(FrontProgram, GoMovetimeAndClocksEndInTime) {
  Engine e;
  e.send("isready");
  e.until("readyok");
  for (const char* go : {"go movetime 300", "go wtime 3000 btime 3000 winc 0 binc 0"}) {
    const test::Clock::time_point t0 = test::Clock::now();
    e.send(go);
    ASSERT_FALSE(e.until("bestmove ").empty()) << go;
    EXPECT_LT(test::seconds_since(t0), 3.0) << go;
  }
  // "ponder" takes no value and the moves after "searchmoves" are passed
  // over: the clocks stay, not the 10 s default of a search without one.
  for (const char* go : {"go ponder wtime 1000 btime 1000 winc 0 binc 0",
                         "go searchmoves a2a3 h2h3 wtime 1000 btime 1000", "go wtime 200 ponder btime 200"}) {
    const test::Clock::time_point t0 = test::Clock::now();
    e.send(go);
    ASSERT_FALSE(e.until("bestmove ").empty()) << go;
    EXPECT_LT(test::seconds_since(t0), 5.0) << go;
  }
}

// After a refused "position" command "go" says so and answers the null move
// at once, rather than play a move of the board as it stands, which would be
// illegal in the client's game; the next set-up searches again.
TEST(FrontProgram, GoAfterARefusedPositionPlaysNoMove) {
  const std::vector<std::string> no_position = {
      "info string no position to search: the last position command was refused", "bestmove 0000"};
  Terminal e;
  for (const char* refused :
       {"position startpos moves e2e4 e7e5 0000 b8c6", "position startpos moves e2e4 e7e9",
        "position fen 8/8/8/8/8/8/8/8 w - - 0 1", "position 324"}) {
    e.send("position startpos moves e2e4");
    e.send(refused);
    e.err.clear();
    e.send("go wtime 1000 btime 1000");
    EXPECT_EQ(e.until("bestmove "), no_position) << refused;
    e.send("isready");
    e.until("readyok");
    e.pump(0);
    EXPECT_NE(messages(e.err).find("error: no position to search: the last position command was refused\n"),
              std::string::npos)
        << refused << ": " << e.err;
  }
  // A go during a search is refused as ever, and no second bestmove comes.
  e.send("position startpos");
  e.send("go infinite");
  e.send("position startpos moves e2e4 zz");
  EXPECT_EQ(messages(e.errors_of("go depth 1")),
            "error: unable to parse \"zz\"\nerror: search in progress\n");
  e.send("stop");
  EXPECT_NE(e.until("bestmove "), no_position);
  e.send("position startpos moves e2e4 e7e5");
  e.send("go depth 2");
  const std::vector<std::string> lines = e.until("bestmove ");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back(), "bestmove 0000");
  EXPECT_GT(lines.size(), 1u);  // a search's info lines
}

TEST(FrontProgram, ThreeMenAnswerFromTheTableWithoutSearching) {
  Engine e;
  e.send("position fen 8/8/8/4k3/8/8/8/4K2Q w - - 0 1");
  e.send("go wtime 1000 btime 1000");
  std::vector<std::string> lines = e.until("bestmove ");
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      lines[0], m,
      std::regex(
          "info depth 1 seldepth 1 nodes 1 time 0 score mate (\\d+) multipv 1 pv ([a-h][1-8][a-h][1-8])"
          "( [a-h][1-8][a-h][1-8][qrbn]?)+")))
      << lines[0];
  EXPECT_EQ(lines[1], "bestmove " + m[2].str());
  // With both streams flagged as terminals only the display is written.
  e.send("isatty true");
  e.err.clear();
  e.send("go depth 1");
  e.send("isatty false");
  e.send("isready");
  EXPECT_EQ(e.until("readyok"), std::vector<std::string>{"readyok"});
  EXPECT_TRUE(e.err.starts_with("TB \x1b[1m #+")) << e.err;
}

// A FIFO named like a table blocked "setoption" for good and a cut table
// crashed the first probe: both are refused by name, and the good tables
// answer.
TEST(FrontProgram, SyzygyPathWithBadFiles) {
  if (!tbtest::have_tables()) GTEST_SKIP();
  const tbtest::TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const std::string& dir = temp.path;
  const std::string tables = tbtest::SYZYGY_DIR;
  ASSERT_EQ(mkfifo((dir + "/KRvK.rtbw").c_str(), 0600), 0);
  {
    std::ifstream in(tables + "/KPvKP.rtbw", std::ios::binary);
    char head[16];
    in.read(head, sizeof head);
    std::ofstream(dir + "/KPvKP.rtbw", std::ios::binary).write(head, sizeof head);
  }
  for (const char* good : {"KQvK.rtbw", "KQvK.rtbz"})
    std::filesystem::create_symlink(tables + "/" + good, dir + "/" + good);
  Terminal e;
  const std::string err = e.errors_of("setoption name SyzygyPath value " + dir);
  EXPECT_TRUE(
      std::regex_match(err, std::regex("error: ignored syzygy file " + dir +
                                       "/KPvKP.rtbw: truncated \\(16 bytes, at least \\d+ expected\\)\n"
                                       "error: ignored syzygy file " +
                                       dir +
                                       "/KRvK.rtbw: not a regular file\n"
                                       "note: initialized 3-man syzygy tablebase\n")))
      << err;
  e.send("position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  e.send("go depth 1");
  const std::vector<std::string> lines = e.until("bestmove ");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("bestmove (a1b2|b1f1|b1b6|b1g6)"))) << lines.back();
  // Four men beyond the tables: an ordinary search.
  e.send("position fen 8/8/8/Pp6/8/8/2k5/K7 w - b6 0 1");
  e.send("go depth 4");
  EXPECT_FALSE(e.until("bestmove ").empty());
  EXPECT_EQ(e.finish(), 0);
}

// An option's value is the rest of the line as written: a run of blanks
// inside a path is part of it, the blanks after "value" and the line's end
// are not.
TEST(FrontProgram, SyzygyPathKeepsTheBlanksInsideIt) {
  if (!tbtest::have_tables()) GTEST_SKIP() << tbtest::no_tables();
  const tbtest::TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const std::string dir = temp.path + "/two  sp";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  for (const char* table : {"KQvK.rtbw", "KQvK.rtbz"})
    std::filesystem::create_symlink(tbtest::SYZYGY_DIR + "/" + table, dir + "/" + table);
  for (const std::string& line :
       {"setoption name SyzygyPath value " + dir, "setoption name SyzygyPath value \t " + dir + " \r"}) {
    SCOPED_TRACE(line);
    Terminal e;
    EXPECT_EQ(e.errors_of(line), "note: initialized 3-man syzygy tablebase\n");
  }
}

TEST(FrontProgram, StopIsreadyAndQuitAroundASearch) {
  {
    Terminal e;
    const test::Clock::time_point t0 = test::Clock::now();
    EXPECT_EQ(e.errors_of("stop"), "error: no search in progress\n");
    EXPECT_GE(test::seconds_since(t0), 0.1);
  }
  {
    Terminal e;
    e.send("setoption name Threads value 2");
    e.send("go infinite");
    e.send("isready");
    std::vector<std::string> lines = e.until("readyok", 10.0);
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) EXPECT_FALSE(l.starts_with("bestmove")) << l;
    EXPECT_EQ(messages(e.errors_of("go depth 2")), "error: search in progress\n");
    e.send("stop");
    e.send("isready");
    lines = e.until("readyok", 10.0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("bestmove ")) << lines[lines.size() - 2];
  }
  for (const char* word : {"quit", "exit"}) {
    Engine e;
    e.send("setoption name Threads value 4");
    e.send("go infinite");
    e.send("isready");
    e.until("readyok");
    const test::Clock::time_point t0 = test::Clock::now();
    e.send(word);
    EXPECT_EQ(e.wait(20), 0);
    EXPECT_LT(test::seconds_since(t0), 10.0);
  }
}

TEST(FrontProgram, GoSentTheMomentBestmoveArrivesIsNeverRefused) {
  // "bestmove" comes before the search has joined its threads; the next "go"
  // must wait for that, not refuse it.
  Terminal e;
  e.send("setoption name Threads value 4");
  for (int i = 0; i < 60; i++) {
    e.send(i % 2 ? "go depth 1" : "go movetime 1");
    ASSERT_FALSE(e.until("bestmove ").empty()) << i;
  }
  e.send("isready");
  e.until("readyok");
  e.pump(0);
  EXPECT_EQ(messages(e.err), "");
}

TEST(FrontProgram, DeveloperCommandsOnStandardOutput) {
  Engine e;
  e.send("eval");
  const std::string start_eval = e.line().value_or("");
  EXPECT_TRUE(std::regex_match(start_eval, std::regex("-?\\d+"))) << start_eval;
  // The same position seen from the other side scores the same.
  e.send("position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  e.send("eval");
  EXPECT_EQ(e.line(), start_eval);
  e.send("position startpos");
  e.send("quick");
  EXPECT_EQ(e.line().value_or("").size(), 40u);
  e.send("help");
  e.send("license");
  e.send("isready");
  std::string texts;
  for (const std::string& l : e.until("readyok")) texts += l + "\n";
  EXPECT_EQ(texts, std::string(uci::HELP) + "\n" + std::string(uci::LICENSE) + "\nreadyok\n");
  EXPECT_EQ(e.finish(), 0);
  EXPECT_EQ(e.err, "");
}

TEST(FrontProgram, TerminalCommandsWriteOnStandardError) {
  Terminal e;
  e.send("position startpos");
  EXPECT_TRUE(std::regex_match(e.errors_of("key"), std::regex("[0-9a-f]{16}\n")));
  EXPECT_EQ(e.errors_of("help"), std::string(uci::HELP) + "\n");
  EXPECT_EQ(e.errors_of("license"), std::string(uci::LICENSE) + "\n");
  const std::string board = e.errors_of("show");
  EXPECT_TRUE(board.starts_with("\x1b[0m\x1b[48;2;212;190;154m\x1b[30m R \x1b[48;2;181;135;99m\x1b[30m N "));
  EXPECT_TRUE(board.ends_with("\x1b[0m\n\x1b[2mWhite to move      0 dfz\x1b[22m\n"));
  EXPECT_NE(e.errors_of("resolve"), "");
  // Mate in two: "proof 2" searches three plies and finds it.
  e.send("position fen 6k1/5ppp/8/8/8/8/8/R3R1K1 w - - 0 1");
  const std::string proof = e.errors_of("proof 2");
  EXPECT_TRUE(proof.starts_with("Allocating... Done.\n")) << proof;
  EXPECT_NE(proof.find("#+"), std::string::npos) << proof;
  EXPECT_EQ(e.errors_of("proof 1").find("Allocating"), std::string::npos);
}

}  // namespace
}  // namespace corvane
