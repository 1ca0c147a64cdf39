#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "global.h"
#include "search.h"
#include "test_search_helpers.h"
#include "util.h"

namespace corvane::search {
namespace {

using namespace std::chrono_literals;
using testing_search::Capture;
using testing_search::field;
using testing_search::first_pv_move;
using testing_search::lines_starting;
using testing_search::position;
using testing_search::run_search;

using Clock = std::chrono::steady_clock;

const char* const MIDDLEGAME = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";

// Waits until the captured text holds `needle`; false after `limit`.
bool wait_for(const Capture& out, const std::string& needle, std::chrono::seconds limit = 120s) {
  Clock::time_point t0 = Clock::now();
  while (out.text().find(needle) == std::string::npos) {
    if (Clock::now() - t0 > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
  return names;
}

// Every info line has its fields in order; depths count up from 1.
void expect_info_lines(const std::vector<std::string>& info, size_t count) {
  static const std::regex form(
      "info depth [0-9]+ seldepth [0-9]+ nodes [0-9]+ tbhits 0 time [0-9]+ nps [0-9]+ score "
      "(cp -?[0-9]+|mate -?[0-9]+)( multipv 1 pv( [a-h][1-8][a-h][1-8][qrbn]?)+)?");
  ASSERT_EQ(info.size(), count);
  for (size_t i = 0; i < info.size(); i++) {
    EXPECT_TRUE(std::regex_match(info[i], form)) << info[i];
    EXPECT_EQ(field(info[i], "depth"), std::to_string(i + 1));
  }
}

TEST(SearchThreads, DepthLimitCompletesEveryStepDespiteStop) {
  global::enable_prev_gen(true);
  Capture out(1);
  limits::Limits lim;
  lim.depth = 3;
  SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, lim, 2, false);
  stop_search(handle);  // the first four steps cannot be aborted
  EXPECT_FALSE(global::searching());
  handle.thread.join();
  std::string text = out.finish();
  std::vector<std::string> info = lines_starting(text, "info");
  expect_info_lines(info, 3);
  std::vector<std::string> best = lines_starting(text, "bestmove");
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0], "bestmove " + first_pv_move(info.back()));
  EXPECT_EQ(text.back(), '\n');
}

// "stop" after step 4 ends the search within a few tens of milliseconds and
// the answer is the last completed step's move; the threads carry their names.
TEST(SearchThreads, StopEndsALongSearchQuickly) {
  global::enable_prev_gen(true);
  Capture out(1);
  SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, limits::Limits{}, 3, false);
  ASSERT_TRUE(wait_for(out, "info depth 5 "));
  std::set<std::string> names = thread_names();
  for (const char* n : {"supervisor", "search.0", "search.1", "search.2"}) EXPECT_TRUE(names.count(n)) << n;

  Clock::time_point t0 = Clock::now();
  stop_search(handle);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  handle.thread.join();
  EXPECT_LT(ms, 100.0);

  std::string text = out.finish();
  std::vector<std::string> info = lines_starting(text, "info");
  ASSERT_GE(info.size(), 5u);
  expect_info_lines(info, info.size());
  EXPECT_EQ(lines_starting(text, "bestmove").at(0), "bestmove " + first_pv_move(info.back()));
}

// The supervisor aborts at the hard limit; the first four steps still complete.
TEST(SearchThreads, CutoffEndsTheSearch) {
  global::enable_prev_gen(true);
  Capture out(1);
  limits::Limits lim;
  lim.cutoff = 0.3;
  Clock::time_point t0 = Clock::now();
  SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, lim, 2, false);
  handle.thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string text = out.finish();
  std::vector<std::string> info = lines_starting(text, "info");
  ASSERT_GE(info.size(), 4u);
  EXPECT_LT(seconds, 0.3 + 2.0) << "steps 1-4 may run past the limit, not much more";
  EXPECT_EQ(lines_starting(text, "bestmove").size(), 1u);
  EXPECT_FALSE(global::searching());
}

// The mended race: from the moment "bestmove" can be read the search only
// winds down, and a client may wait for it instead of being refused.
TEST(SearchThreads, BestmoveMeansWindingDown) {
  global::enable_prev_gen(true);
  for (int round = 0; round < 3; round++) {
    Capture out(1);
    limits::Limits lim;
    lim.depth = 6;
    SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, lim, 4, false);
    ASSERT_TRUE(wait_for(out, "bestmove"));
    EXPECT_TRUE(winding_down() || !global::searching());
    EXPECT_TRUE(wait_if_ending(10.0));
    EXPECT_FALSE(global::searching());
    handle.thread.join();
  }
  // A search that is really running is not waited for.
  Capture out(1);
  SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, limits::Limits{}, 1, false);
  ASSERT_TRUE(wait_for(out, "info depth 2 "));
  EXPECT_FALSE(winding_down());
  EXPECT_FALSE(wait_if_ending(0.05));
  stop_search(handle);
  handle.thread.join();
}

TEST(SearchThreads, OneThreadWithoutPersistIsRepeatable) {
  global::enable_prev_gen(false);
  // Everything but the time and speed fields.
  auto without_time = [](const std::string& text) {
    return std::regex_replace(text, std::regex(" time [0-9]+ nps [0-9]+"), "");
  };
  std::string first = without_time(run_search(position(MIDDLEGAME), {}, 9));
  std::string second = without_time(run_search(position(MIDDLEGAME), {}, 9));
  EXPECT_EQ(lines_starting(first, "info").size(), 9u);
  EXPECT_EQ(first, second);
  global::enable_prev_gen(true);
}

TEST(SearchThreads, RootWithoutAMoveToPlay) {
  State repeated = position(MIDDLEGAME);
  State other = position("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4");
  History twice_before = {{repeated.key, false}, {other.key, false}, {repeated.key, false},
                          {other.key, false},    {repeated.key, false}};
  struct Case {
    const char* what;
    State state;
    History history;
    const char* score;
  } cases[] = {
      {"third occurrence", repeated, twice_before, "cp 0"},
      {"stalemate", position("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), {}, "cp 0"},
      {"checkmated", position("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"), {}, "mate 0"},
  };
  for (const Case& c : cases) {
    std::string text = run_search(c.state, c.history, 5);
    std::vector<std::string> info = lines_starting(text, "info");
    ASSERT_EQ(info.size(), 5u) << c.what;
    for (const std::string& line : info) {
      EXPECT_EQ(field(line, "score", 2), c.score) << c.what;
      EXPECT_EQ(line.find(" pv"), std::string::npos) << c.what;
    }
    EXPECT_EQ(lines_starting(text, "bestmove").at(0), "bestmove 0000") << c.what;
  }
}

TEST(SearchThreads, TerminalFlagsChooseTheStreams) {
  global::enable_prev_gen(true);
  util::STDERR_ISATTY = 1;
  {
    Capture err(2);
    std::string text = run_search(position(MIDDLEGAME), {}, 3, 2);
    std::string display = err.finish();
    EXPECT_EQ(lines_starting(text, "info").size(), 3u);
    EXPECT_EQ(lines_starting(text, "bestmove").size(), 1u);
    std::vector<std::string> first = lines_starting(display, "  1 \x1b[2m");
    ASSERT_EQ(first.size(), 1u) << display;
    EXPECT_TRUE(std::regex_search(first[0], std::regex("^  1 \x1b\\[2m[0-9]+/[0-9]+\x1b\\[22m ")));
    EXPECT_NE(first[0].find(" \x1b[1m"), std::string::npos);
    EXPECT_EQ(lines_starting(display, "  depth 3/").size(), 1u);
    EXPECT_EQ(lines_starting(display, "   \x1b[2m").size(), 3u);  // main, leaf, extn
    EXPECT_NE(display.find("nps/th\n"), std::string::npos);        // two threads ran
    EXPECT_NE(display.find(" seconds\n"), std::string::npos);
  }
  util::STDOUT_ISATTY = 1;
  {
    Capture err(2);
    std::string text = run_search(position(MIDDLEGAME), {}, 2, 1);
    std::string display = err.finish();
    EXPECT_EQ(text, "");
    EXPECT_EQ(display.find("nps/th"), std::string::npos);
    EXPECT_NE(display.find("  depth 2/"), std::string::npos);
  }
  util::STDOUT_ISATTY = util::STDERR_ISATTY = -1;
}

}  // namespace
}  // namespace corvane::search
