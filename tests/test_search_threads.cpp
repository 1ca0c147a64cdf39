#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool is_number(const std::string& w) {
  size_t start = !w.empty() && w[0] == '-' ? 1 : 0;
  return w.size() > start && w.find_first_not_of("0123456789", start) == std::string::npos;
}

bool is_long_move(const std::string& w) {
  return (w.size() == 4 || (w.size() == 5 && std::string("qrbn").find(w[4]) != std::string::npos)) &&
         w[0] >= 'a' && w[0] <= 'h' && w[1] >= '1' && w[1] <= '8' && w[2] >= 'a' && w[2] <= 'h' &&
         w[3] >= '1' && w[3] <= '8';
}

// "info depth D seldepth S nodes N tbhits 0 time T nps R score cp|mate V",
// then optionally "multipv 1 pv" and at least one move.
bool well_formed(const std::string& line) {
  std::vector<std::string> w = words(line);
  const char* keys[] = {"depth", "seldepth", "nodes", "tbhits", "time", "nps"};
  if (w.size() < 16 || w[0] != "info") return false;
  for (int i = 0; i < 6; i++)
    if (w[1 + 2 * i] != keys[i] || !is_number(w[2 + 2 * i])) return false;
  if (w[8] != "0" || w[13] != "score" || (w[14] != "cp" && w[14] != "mate") || !is_number(w[15]))
    return false;
  if (w.size() == 16) return true;
  if (w.size() < 20 || w[16] != "multipv" || w[17] != "1" || w[18] != "pv") return false;
  for (size_t i = 19; i < w.size(); i++)
    if (!is_long_move(w[i])) return false;
  return true;
}

// Every info line is well formed; depths count up from 1.
void expect_info_lines(const std::vector<std::string>& info, size_t count) {
  ASSERT_EQ(info.size(), count);
  for (size_t i = 0; i < info.size(); i++) {
    EXPECT_TRUE(well_formed(info[i])) << info[i];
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

// "stop" ends the search inside the depth it is on, and the answer is the
// last completed depth's move; the threads carry their names. The depth
// count, not the time stop takes, shows that the search did not run on: a
// loaded machine stretches the time alone.
TEST(SearchThreads, StopEndsALongSearchQuickly) {
  global::enable_prev_gen(true);
  Capture out(1);
  SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, limits::Limits{}, 3, false);
  ASSERT_TRUE(wait_for(out, "info depth 5 "));
  // search.0 can reach depth 5 before the supervisor has started and named
  // the last support thread, so give the names a moment to appear.
  const char* const expected[] = {"supervisor", "search.0", "search.1", "search.2"};
  std::set<std::string> names;
  for (int tries = 0; tries < 2000; tries++) {
    names = thread_names();
    if (std::all_of(std::begin(expected), std::end(expected), [&](const char* n) { return names.count(n); }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const char* n : expected) EXPECT_TRUE(names.count(n)) << n;

  // One more depth may complete between this reading and the stop.
  const size_t depths_at_stop = lines_starting(out.text(), "info").size();
  Clock::time_point t0 = Clock::now();
  stop_search(handle);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  handle.thread.join();
  EXPECT_LT(seconds, 10.0);

  std::string text = out.finish();
  std::vector<std::string> info = lines_starting(text, "info");
  ASSERT_GE(info.size(), 5u);
  EXPECT_LE(info.size(), depths_at_stop + 1);
  expect_info_lines(info, info.size());
  EXPECT_EQ(lines_starting(text, "bestmove").at(0), "bestmove " + first_pv_move(info.back()));
}

// The supervisor aborts at the hard limit; the first four depths still
// complete. Without the limit the search would not end at all, so the bound
// is generous for a loaded machine.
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
  EXPECT_LT(seconds, 0.3 + 10.0) << "the search ran on past its hard limit";
  EXPECT_EQ(lines_starting(text, "bestmove").size(), 1u);
  EXPECT_FALSE(global::searching());
}

// The hard limit and the reported times count from the start the caller
// gives (the moment "go" came): with the limit already spent at the call,
// the search is aborted at once, keeps only its first steps, and reports
// the time since that start.
TEST(SearchThreads, LimitAndReportedTimesCountFromTheGivenStart) {
  global::enable_prev_gen(true);
  Capture out(1);
  limits::Limits lim;
  lim.cutoff = 5.0;
  SupervisorHandle handle = start_search(position(MIDDLEGAME), {}, lim, 1, false, Clock::now() - 10s);
  handle.thread.join();
  std::string text = out.finish();
  std::vector<std::string> info = lines_starting(text, "info");
  ASSERT_FALSE(info.empty());
  EXPECT_LE(info.size(), 4u) << "the search ran on past its hard limit";
  for (const std::string& line : info) EXPECT_GE(std::stoull(field(line, "time")), 10000u) << line;
  EXPECT_EQ(lines_starting(text, "bestmove").size(), 1u);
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
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> w = words(line);
      for (size_t i = 0; i < w.size(); i++) {
        if (w[i] == "time" || w[i] == "nps") {
          i++;
          continue;
        }
        out += w[i] + " ";
      }
      out += "\n";
    }
    return out;
  };
  std::string first = without_time(run_search(position(MIDDLEGAME), {}, 9));
  std::string second = without_time(run_search(position(MIDDLEGAME), {}, 9));
  EXPECT_EQ(lines_starting(first, "info").size(), 9u);
  EXPECT_EQ(first, second);
  global::enable_prev_gen(true);
}

// A root drawn by rule but with a move to play answers that move (see the
// program's tests); only a root without any legal move answers "0000".
TEST(SearchThreads, RootWithoutAMoveToPlay) {
  struct Case {
    const char* what;
    State state;
    History history;
    const char* score;
  } cases[] = {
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
    // "  1 ", the faint fail counters "L/H", the time.
    std::string counters = first[0].substr(8, first[0].find("\x1b[22m") - 8);
    EXPECT_TRUE(is_number(counters.substr(0, counters.find('/'))) &&
                is_number(counters.substr(counters.find('/') + 1)))
        << counters;
    EXPECT_NE(first[0].find(" \x1b[1m"), std::string::npos);
    EXPECT_EQ(lines_starting(display, "  depth 3/").size(), 1u);
    EXPECT_EQ(lines_starting(display, "   \x1b[2m").size(), 3u);  // main, leaf, extn
    EXPECT_NE(display.find("nps/th\n"), std::string::npos);       // two threads ran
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
