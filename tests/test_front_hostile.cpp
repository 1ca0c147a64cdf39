// Inputs from hostile peers and overdrawn clocks, through the real program.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_front_engine.h"

namespace corvane {
namespace {

using test::Engine;

std::string fen_after(Engine& e, const std::string& position) {
  e.send(position);
  e.send("fen");
  return e.line().value_or("<none>");
}

// "bestmove " and a move in long algebraic notation (not "0000").
bool is_bestmove(const std::string& line) {
  if (!line.starts_with("bestmove ")) return false;
  const std::string m = line.substr(9);
  auto file = [](char c) { return c >= 'a' && c <= 'h'; };
  auto rank = [](char c) { return c >= '1' && c <= '8'; };
  return (m.size() == 4 ||
          (m.size() == 5 && std::string_view("qrbn").find(m[4]) != std::string_view::npos)) &&
         file(m[0]) && rank(m[1]) && file(m[2]) && rank(m[3]);
}

// A peer that stops reading ends the session without a signal and without
// a word, whether the loop or a running search writes next.
TEST(FrontHostile, ClosedStandardOutputEndsTheSessionQuietly) {
  for (const char* command : {"uci", "go infinite"}) {
    Engine e;
    e.send("isready");
    ASSERT_EQ(e.line(), "readyok");
    close(e.from_out);
    e.from_out = -1;
    e.send(command);
    EXPECT_EQ(e.wait(20), 0) << command;  // 141 would be death by SIGPIPE
    EXPECT_EQ(e.err, "") << command;
  }
}

// Move numbers past 32768 and a full half-move clock saturate instead of
// wrapping; a move number beyond 16 bits is still refused.
TEST(FrontHostile, ClocksSaturate) {
  struct Case {
    const char* position;
    const char* fen;
  };
  const Case cases[] = {
      {"position fen 4k3/8/8/8/8/8/8/R3K3 w - - 0 40000", "4k3/8/8/8/8/8/8/R3K3 w - - 0 32768"},
      {"position fen 4k3/8/8/8/8/8/8/R3K3 w - - 65535 1 moves a1a2", "4k3/8/8/8/8/8/R7/4K3 b - - 65535 1"},
      {"position fen 4k3/8/8/8/8/8/8/R3K3 b - - 0 32768 moves e8e7 a1a2",
       "8/4k3/8/8/8/8/R7/4K3 b - - 2 32768"},
      // Refused: the position stays as it was.
      {"position fen 4k3/8/8/8/8/8/8/R3K3 w - - 0 65536", "8/4k3/8/8/8/8/R7/4K3 b - - 2 32768"},
  };
  Engine e;
  for (const Case& c : cases) EXPECT_EQ(fen_after(e, c.position), c.fen) << c.position;
  // A game of 70,000 plies, knights out and back: both counters stop.
  std::string shuffle = "position startpos moves";
  for (int i = 0; i < 17500; i++) shuffle += " g1f3 g8f6 f3g1 f6g8";
  EXPECT_EQ(fen_after(e, shuffle), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 65535 32768");
}

// An overdrawn clock (runners send negative times after an overstep) or a
// negative move time means: move at once, with a real move.
TEST(FrontHostile, NegativeTimesMoveAtOnce) {
  Engine e;
  e.send("position startpos moves e2e4");
  for (const char* go : {"go wtime -100 btime -100", "go movetime -5", "go btime -1 wtime 5000 binc -20"}) {
    const test::Clock::time_point t0 = test::Clock::now();
    e.send(go);
    const std::vector<std::string> lines = e.until("bestmove ");
    ASSERT_FALSE(lines.empty()) << go;
    EXPECT_TRUE(is_bestmove(lines.back())) << lines.back();
    EXPECT_LT(test::seconds_since(t0), 3.0) << go;  // not the 10 s of a missing clock
  }
}

// Numeric arguments of developer commands that do not parse or lie outside
// their range all give the same error, and nothing runs.
TEST(FrontHostile, DeveloperNumbersOutOfRangeOrUnparsable) {
  struct Case {
    const char* command;
    const char* err;
  };
  const Case cases[] = {
      {"proof -1", "error: invalid value\n"},
      {"proof 99999", "error: invalid value\n"},
      {"proof abc", "error: invalid value\n"},
      {"proof 128", "error: invalid value\n"},
      {"threads 18446744073709551616", "error: invalid value\n"},
      {"threads 0", "error: invalid value\n"},
      {"threads -3", "error: invalid value\n"},
      {"threads 2", ""},
      {"hash abc", "error: invalid value\n"},
      {"hash 262145", "error: invalid value\n"},
      {"hash 2", ""},
      {"hash", ""},
  };
  Engine e;
  e.send("isatty stderr true");
  for (const Case& c : cases) EXPECT_EQ(e.errors_of(c.command), c.err) << c.command;
}

}  // namespace
}  // namespace corvane
