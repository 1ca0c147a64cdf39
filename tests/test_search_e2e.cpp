// Searches as a client sees them: the real program over pipes, from
// positions that once made it hang, answer an illegal move, misreport its
// nodes or spin.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state.h"
#include "test_front_engine.h"
#include "test_support.h"
#include "util.h"

namespace corvane {
namespace {

using test::Engine;

// Seven and four pawns a side on their seventh ranks: the quiescence search
// once grew without bound on the mutual promotions.
const char* const SEVEN_PAWNS = "8/PPPPPPPk/8/8/8/8/pppppppK/8 w - - 0 1";
const char* const FOUR_PAWNS = "8/PPPP3k/8/8/8/8/pppp3K/8 w - - 0 1";
const char* const SIX_PAWNS = "8/PPPPPP1k/8/8/8/8/pppppp1K/8 w - - 0 1";

struct Info {
  int depth = 0;
  uint64_t nodes = 0, nps = 0;
  std::string score, pv;
};

// The fields of an "info depth" line (std::regex would do, but trips a
// false warning of GCC 12 in the sanitizer builds).
Info parse_info(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  Info info;
  for (size_t i = 0; i + 1 < w.size(); i++) {
    if (w[i] == "depth") info.depth = std::stoi(w[i + 1]);
    if (w[i] == "nodes") info.nodes = std::stoull(w[i + 1]);
    if (w[i] == "nps") info.nps = std::stoull(w[i + 1]);
    if (w[i] == "score" && i + 2 < w.size()) info.score = w[i + 1] + " " + w[i + 2];
    if (w[i] == "pv")
      for (size_t k = i + 1; k < w.size(); k++) info.pv += (k > i + 1 ? " " : "") + w[k];
  }
  return info;
}

// The search's lines up to "bestmove": its info lines and the move.
struct Answer {
  std::vector<Info> info;
  std::string move;  // "" when no "bestmove" came in time
};

// `before` holds lines already read for another answer (a readyok), which
// may have come after the first info lines.
Answer answer_of(Engine& e, double timeout, std::vector<std::string> before = {}) {
  Answer a;
  std::vector<std::string> lines = std::move(before);
  for (std::string& l : e.until("bestmove ", timeout)) lines.push_back(std::move(l));
  for (const std::string& l : lines) {
    if (l.starts_with("info depth ")) a.info.push_back(parse_info(l));
    if (l.starts_with("bestmove ")) a.move = l.substr(9);
  }
  return a;
}

// The program's root position, read back through its "fen" command.
State root_of(Engine& e) {
  e.send("fen");
  return test::fen(e.line().value_or(""));
}

bool legal(const State& root, const std::string& move) { return !test::find_move(root, move).is_null(); }

// The first move of the last info line's line, which "bestmove" must name.
std::string pv_move(const Answer& a) {
  if (a.info.empty()) return "";
  const std::string& pv = a.info.back().pv;
  return pv.substr(0, pv.find(' '));
}

// Mutual promotions with the kings where they give checks: the first four
// iteration steps, which a stop alone does not end, take seconds (one step
// searches millions of quiescence nodes), and "stop" was once answered only
// after them. A stop or the hard limit now answers within moments, from a
// completed and reported first step.
TEST(SearchProgram, MutualPromotionsAnswerInTimeAndOnStop) {
  const char* const CHECKING_KINGS = "8/PPPPPPP1/7k/8/8/6K1/ppppppp1/8 w - - 0 1";
  struct Case {
    const char* fen;
    const char* threads;
    const char* go;
    double stop_after;  // seconds after "go" that "stop" follows; < 0: none
  } cases[] = {
      {SEVEN_PAWNS, "1", "go movetime 100", -1},
      {SEVEN_PAWNS, "2", "go movetime 100", -1},
      {FOUR_PAWNS, "1", "go movetime 100", -1},
      {SIX_PAWNS, "2", "go movetime 100", -1},
      {SEVEN_PAWNS, "1", "go infinite", 0},
      {SEVEN_PAWNS, "2", "go infinite", 0},
      {CHECKING_KINGS, "1", "go infinite", 0},
      {CHECKING_KINGS, "1", "go infinite", 0.01},
      {CHECKING_KINGS, "4", "go infinite", 0.01},
      {CHECKING_KINGS, "1", "go infinite", 0.3},  // inside a later step
      {CHECKING_KINGS, "1", "go movetime 50", -1},
      {CHECKING_KINGS, "2", "go wtime 100 btime 100", -1},
      {"8/PPPPPPP1/8/8/3k4/6K1/ppppppp1/8 w - - 0 1", "1", "go infinite", 0.01},
      {"8/PPPPPPP1/6K1/8/k7/8/ppppppp1/8 w - - 0 1", "2", "go infinite", 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + ", threads " + c.threads + ", " + c.go);
    Engine e;
    e.send(std::string("setoption name Threads value ") + c.threads);
    e.send(std::string("position fen ") + c.fen);
    const State root = root_of(e);
    e.send(c.go);
    e.send("isready");
    std::vector<std::string> early = e.until("readyok");
    ASSERT_FALSE(early.empty());
    test::Clock::time_point asked = test::Clock::now();
    if (c.stop_after >= 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(c.stop_after));
      asked = test::Clock::now();
      e.send("stop");
    }
    // Before the mend the answer took 8 s and more, over 40 s under the
    // sanitizers; the bound is far from both and from a loaded machine.
    Answer a = answer_of(e, 60.0, std::move(early));
    const double waited = test::seconds_since(asked);
    ASSERT_FALSE(a.move.empty());
    EXPECT_LT(waited, 1.0) << "after " << (c.stop_after >= 0 ? "stop" : "go");
    EXPECT_TRUE(legal(root, a.move)) << a.move;
    ASSERT_FALSE(a.info.empty());
    EXPECT_EQ(a.info.front().depth, 1);
    EXPECT_EQ(a.move, pv_move(a));
    // The program is ready for the next command, so the helpers have ended.
    e.send("isready");
    EXPECT_FALSE(e.until("readyok", 10.0).empty());
    EXPECT_EQ(e.finish(), 0) << e.err;
  }
}

// A clock that leaves no time for the move (the hard limit works out to 0)
// still gets the first steps searched and reported: the move is a searched
// one, not the move generator's first (b5a6, giving up the bishop; a rook
// move instead of the mate).
TEST(SearchProgram, NoTimeLeftStillSearchesTheFirstSteps) {
  struct Case {
    const char* position;
    const char* go;
    std::vector<std::string> moves;  // the right answers; empty: any legal move
    const char* score;               // of the last step, when it is known
  } cases[] = {
      {"startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6", "go wtime 100 btime 100", {"b5c6", "b5a4"}, nullptr},
      {"fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "go wtime 50 btime 50", {"a1a8"}, "mate 1"},
      {"fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "go movetime 1", {"a1a8"}, "mate 1"},
      {"startpos", "go wtime 10 btime 10 winc 0 binc 0", {}, nullptr},
      {"fen 8/PPPPPPPk/8/8/8/8/pppppppK/8 w - - 0 1", "go movetime 1", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.position) + ", " + c.go);
    Engine e;
    e.send(std::string("position ") + c.position);
    const State root = root_of(e);
    e.send(c.go);
    Answer a = answer_of(e, 20.0);
    ASSERT_FALSE(a.info.empty()) << "no info line";
    EXPECT_EQ(a.info.front().depth, 1);
    EXPECT_EQ(a.move, pv_move(a));
    EXPECT_TRUE(legal(root, a.move)) << a.move;
    if (!c.moves.empty()) {
      EXPECT_NE(std::find(c.moves.begin(), c.moves.end(), a.move), c.moves.end()) << a.move;
    }
    if (c.score) {
      EXPECT_EQ(a.info.back().score, c.score);
    }
    EXPECT_EQ(e.finish(), 0) << e.err;
  }
}

// The reported time and speed count from the start of the search, the
// root's first quiescence search included. In these positions that search
// is most of the first step's nodes; left out, the first line read
// "time 0" and a speed of one to two billion nodes a second. No search
// thread comes near the ceiling.
TEST(SearchProgram, ReportedTimeIncludesTheRootsFirstWork) {
  constexpr uint64_t NPS_CEILING = 100'000'000;
  const char* const cases[][2] = {
      {"8/PPPPPPP1/7k/8/8/6K1/ppppppp1/8 w - - 0 1", "go wtime 0"},
      {SEVEN_PAWNS, "go movetime 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + ", " + c[1]);
    Engine e;
    e.send(std::string("position fen ") + c[0]);
    e.send(c[1]);
    Answer a = answer_of(e, 60.0);
    ASSERT_FALSE(a.info.empty());
    for (const Info& info : a.info) EXPECT_LT(info.nps, NPS_CEILING) << "depth " << info.depth;
    EXPECT_EQ(e.finish(), 0) << e.err;
  }
}

// A root that the rules draw is still a position to move in: the search
// answers a legal move, scored 0; only a root without a move answers "0000".
TEST(SearchProgram, RootsDrawnByRuleAnswerALegalMove) {
  struct Case {
    const char* position;
    const char* score;  // at every step
    bool move;
  } cases[] = {
      // The third occurrence of the position after g1f3, and of the start
      // position itself (the position set up counts as an occurrence).
      {"startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8 g1f3", "cp 0", true},
      {"startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", "cp 0", true},
      // Fifty moves without a capture or pawn move, a rook up.
      {"fen 4k3/8/8/8/8/8/4P3/R3K3 w - - 101 80", "cp 0", true},
      {"fen 4k3/8/8/8/8/8/4P3/R3K3 w - - 100 80", "cp 0", true},
      // No move at all: stalemate and mate keep their scores (a fourth man
      // keeps the three-man table's answer out of the way).
      {"fen 7k/5Q2/6K1/8/8/8/P7/8 b - - 101 80", "cp 0", false},
      {"fen 7k/6Q1/6K1/8/8/8/P7/8 b - - 101 80", "mate 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Engine e;
    e.send(std::string("position ") + c.position);
    const State root = root_of(e);
    e.send("go depth 5");
    Answer a = answer_of(e, 20.0);
    ASSERT_EQ(a.info.size(), 5u);
    for (const Info& i : a.info) EXPECT_EQ(i.score, c.score) << i.depth;
    if (c.move) {
      EXPECT_TRUE(legal(root, a.move)) << a.move;
      // The move is the first of the last step's line.
      EXPECT_EQ(a.info.back().pv.substr(0, a.move.size()), a.move);
    } else {
      EXPECT_EQ(a.move, "0000");
    }
    EXPECT_EQ(e.finish(), 0) << e.err;
  }
}

TEST(SearchProgram, ReturnToTheSetUpPositionIsARepetitionInTheSearch) {
  // Black, a rook up, is in check and cannot escape the queen's checks from
  // e8 and h5; the perpetual returns to the position set up after four plies.
  Engine e;
  e.send("position fen 4Q1k1/6p1/8/8/8/1r6/q5PP/7K b - - 0 1");
  e.send("go depth 2");
  Answer a = answer_of(e, 20.0);
  ASSERT_EQ(a.info.size(), 2u);
  EXPECT_EQ(a.info[1].score, "cp 0");
  EXPECT_EQ(a.info[1].pv, "g8h7 e8h5 h7g8 h5e8");
}

TEST(SearchProgram, NodeCountsStartAtZeroAfterAMultiThreadedSearch) {
  Engine e;
  e.send("setoption name Threads value 4");
  e.send("go movetime 1000");
  Answer first = answer_of(e, 20.0);
  ASSERT_FALSE(first.info.empty());
  const uint64_t before = first.info.back().nodes;
  for (int round = 0; round < 3; round++) {
    e.send("go depth 4");
    Answer next = answer_of(e, 20.0);
    ASSERT_EQ(next.info.size(), 4u);
    // The helpers' counts of the last search once showed up here.
    EXPECT_LT(next.info[0].nodes, before / 4) << round;
    for (size_t i = 1; i < next.info.size(); i++) EXPECT_GE(next.info[i].nodes, next.info[i - 1].nodes) << i;
  }
  EXPECT_EQ(e.finish(), 0) << e.err;
}

// Processor time (clock ticks) used so far by the thread of process `pid`
// named `name`; -1 when there is none.
long thread_ticks(pid_t pid, const std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  long ticks = -1;
  while (dirent* entry = readdir(d)) {
    const std::string task = dir + "/" + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    // Fields after the command's closing parenthesis: state is the 3rd
    // field, user and system time the 14th and 15th.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() > 12) ticks = std::stol(f[11]) + std::stol(f[12]);
  }
  closedir(d);
  return ticks;
}

TEST(SearchProgram, HugeMoveTimeDoesNotSpinTheSupervisor) {
  Engine e;
  e.send("go movetime 100000000000000");
  e.send("isready");
  ASSERT_FALSE(e.until("readyok").empty());
  long start = -1;
  for (int i = 0; i < 100 && start < 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    start = thread_ticks(e.pid, "supervisor");
  }
  ASSERT_GE(start, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = thread_ticks(e.pid, "supervisor") - start;
  // A spinning supervisor uses the whole second; a parked one next to none.
  EXPECT_LT(double(used), 0.1 * double(sysconf(_SC_CLK_TCK))) << used << " ticks";
  e.send("stop");
  EXPECT_FALSE(answer_of(e, 10.0).move.empty());
}

TEST(SupervisorWait, TimeoutsAreCutToAnHour) {
  struct Case {
    double asked, waited;
  } cases[] = {
      {0.25, 0.25}, {3600.0, 3600.0}, {1e11, 3600.0}, {INFINITY, 3600.0}, {-5.0, 0.0}, {NAN, 0.0}, {0.0, 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(util::Parker::clamp_park(c.asked), c.waited) << c.asked;
}

}  // namespace
}  // namespace corvane
