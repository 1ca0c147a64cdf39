// The one-ply chooser: its choice in every mode, the root rules, the wait
// and its lines; the "simplex" command and "go" through the program.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "global.h"
#include "policy.h"
#include "simplex.h"
#include "test_front_engine.h"
#include "test_search_helpers.h"
#include "uci.h"

namespace corvane {
namespace {

using simplex::SimplexConfig;
using test::find_move;
using test::move_name;
using testing_search::Capture;
using testing_search::lines_starting;

constexpr SimplexConfig VALUE = SimplexConfig::ValueOnly;
constexpr SimplexConfig HYBRID = SimplexConfig::Hybrid;
constexpr SimplexConfig POLICY = SimplexConfig::PolicyOnly;

// Hand-made networks: with every weight and inner bias zero the output
// planes are the output biases, so a loss is b5[kind][dst] + b5[6][src].
enum class Net { Flat, KingToG2, KnightToF3, NotANumber };

std::unique_ptr<policy::PolicyNetwork> network(Net kind) {
  auto net = std::make_unique<policy::PolicyNetwork>();
  net->reset();
  switch (kind) {
    case Net::Flat: break;
    case Net::KingToG2: net->b5[King][14] = -1.0f; break;
    case Net::KnightToF3: net->b5[Knight][21] = -1.0f; break;
    case Net::NotANumber:
      for (auto& plane : net->b5)
        for (float& v : plane) v = std::nanf("");
      break;
  }
  return net;
}

// The position after `moves` from `fen`, and the history those moves leave.
struct Game {
  State root;
  History history;
};

Game game(std::string_view fen, const std::vector<std::string>& moves = {}) {
  Game g{test::position(fen), {}};
  for (const std::string& name : moves) {
    const Move m = find_move(g.root, name);
    g.root.apply(m);
    g.root.truncate();
    g.history.emplace_back(g.root.key, m.is_capture());
  }
  return g;
}

// The first legal move in generation order.
std::string first_move(const State& s) { return move_name(test::all_moves(s).front()); }

constexpr const char* CAPTURE_MATE = "r5k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";  // Rxa8#
constexpr const char* QUIET_MATE = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";     // Ra8#
constexpr const char* QUEEN_DOWN = "k7/8/8/1q6/8/8/8/7K w - - 0 1";
// White's king walks g1-h1 and Black's b8-a8 back to the same position.
const std::vector<std::string> ONE_CYCLE = {"h1g1", "a8b8", "g1h1", "b8a8"};

const std::string FIRST = "first legal move", ANY_MOVE = "any move";
constexpr int ANY_SCORE = 100000, LOSING = -100000;  // LOSING: below -500

struct Case {
  const char* what;
  const char* fen;
  std::vector<std::string> moves;
  SimplexConfig mode;
  Net net;
  std::string move;  // FIRST, ANY_MOVE or a move ("0000": the null move)
  int score;         // ANY_SCORE, LOSING or the score
};

std::vector<std::string> cycles(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.insert(out.end(), ONE_CYCLE.begin(), ONE_CYCLE.end());
  return out;
}

TEST(Simplex, ChoosesByModeAndRootRule) {
  const Case cases[] = {
      {"stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", {}, POLICY, Net::Flat, "0000", 0},
      {"checkmate", "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", {}, HYBRID, Net::Flat, "0000", -25000},
      {"checkmated on the hundredth",
       "7k/6Q1/6K1/8/8/8/8/8 b - - 100 80",
       {},
       VALUE,
       Net::Flat,
       "0000",
       -25000},
      {"capturing mate, value", CAPTURE_MATE, {}, VALUE, Net::KingToG2, "a1a8", 25000},
      {"capturing mate kept, hybrid", CAPTURE_MATE, {}, HYBRID, Net::KingToG2, "a1a8", 25000},
      {"policy plays its move, value score", CAPTURE_MATE, {}, POLICY, Net::KingToG2, "g1g2", 25000},
      {"quiet mate, value", QUIET_MATE, {}, VALUE, Net::KingToG2, "a1a8", 25000},
      {"quiet mate replaced, hybrid", QUIET_MATE, {}, HYBRID, Net::KingToG2, "g1g2", 25000},
      {"policy ties: first move", QUIET_MATE, {}, POLICY, Net::Flat, FIRST, 25000},
      {"Black's squares mirrored",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
       {},
       POLICY,
       Net::KnightToF3,
       "g8f6",
       ANY_SCORE},
      // Repairs: a legal move is always played; the score stays the rule's.
      {"losses not numbers: value choice", QUIET_MATE, {}, POLICY, Net::NotANumber, "a1a8", 25000},
      {"losses not numbers, hybrid", QUIET_MATE, {}, HYBRID, Net::NotANumber, "a1a8", 25000},
      {"fifty moves: value choice, draw",
       "r5k1/5ppp/8/8/8/8/8/R5K1 w - - 100 80",
       {},
       POLICY,
       Net::KingToG2,
       "a1a8",
       0},
      {"past fifty moves", "r5k1/5ppp/8/8/8/8/8/R5K1 w - - 120 80", {}, HYBRID, Net::Flat, "a1a8", 0},
      // Repetitions: a move back to a position since the last zeroing move
      // is a draw; a root met twice before is one.
      {"losing without repetition", QUEEN_DOWN, {}, VALUE, Net::Flat, ANY_MOVE, LOSING},
      {"repeating move draws", QUEEN_DOWN, cycles(1), VALUE, Net::Flat, "h1g1", 0},
      {"threefold root", QUEEN_DOWN, cycles(3), POLICY, Net::Flat, "h1g1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Game g = game(c.fen, c.moves);
    const auto net = network(c.net);
    const simplex::Choice choice = simplex::choose(g.root, g.history, c.mode, *net);
    if (c.move == ANY_MOVE) {
      EXPECT_FALSE(choice.best_move.is_null());
    } else {
      EXPECT_EQ(choice.best_move.algebraic(), c.move == FIRST ? first_move(g.root) : c.move);
    }
    if (c.score == LOSING) {
      EXPECT_LT(choice.best_score, -500);
    } else if (c.score != ANY_SCORE) {
      EXPECT_EQ(choice.best_score, c.score);
    }
    EXPECT_GE(choice.nodes, test::all_moves(g.root).size());
  }
}

// Each of the king's three moves is answered by one quiescence node at
// height 1 (Black's lone king has no capture or check): 3 + 3 nodes, and
// the deepest height searched is 1, a selective depth of 2.
TEST(Simplex, CountsNodesAndSelectiveDepth) {
  const Game g = game("7k/8/8/8/8/8/8/K7 w - - 0 1");
  const auto net = network(Net::Flat);
  const simplex::Choice choice = simplex::choose(g.root, g.history, VALUE, *net);
  EXPECT_EQ(choice.nodes, 6u);
  EXPECT_EQ(choice.seldepth, 2u);
}

// A search's halt may still be set when the chooser runs (its threads are
// being joined): the chooser's values must not heed it.
TEST(Simplex, HaltLeftByASearchDoesNotReachTheChooser) {
  const Game g = game("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R w KQ - 0 8");
  const auto net = network(Net::Flat);
  const simplex::Choice calm = simplex::choose(g.root, g.history, VALUE, *net);
  global::set_halt(true);
  const simplex::Choice halted = simplex::choose(g.root, g.history, VALUE, *net);
  global::set_halt(false);
  EXPECT_LT(std::abs(calm.best_score), 1000);  // an ordinary score: no mate, no no-score mark
  EXPECT_EQ(halted.best_move, calm.best_move);
  EXPECT_EQ(halted.best_score, calm.best_score);
  EXPECT_EQ(halted.nodes, calm.nodes);
}

// The root keeps its accumulators: the chooser works on a position whose
// network state is off as well as on one that the loop prepared.
TEST(Simplex, PositionWithoutAccumulators) {
  const State s = test::fen(QUIET_MATE);
  ASSERT_TRUE(s.s1.empty());
  const auto net = network(Net::Flat);
  const simplex::Choice choice = simplex::choose(s, {}, VALUE, *net);
  EXPECT_EQ(choice.best_move.algebraic(), "a1a8");
}

// The answer comes no earlier than the target, else the cutoff; without
// either it comes at once. Only the lower bound is checked.
TEST(Simplex, AnswersAfterTheTargetTime) {
  struct Wait {
    limits::Limits limits;
    double at_least;
  };
  const Wait waits[] = {
      {{192, 0.3, 0.9}, 0.3},
      {{192, std::nullopt, 0.2}, 0.2},
      {{192, std::nullopt, std::nullopt}, 0.0},
  };
  const Game g = game(QUIET_MATE);
  const auto net = network(Net::KingToG2);
  for (const Wait& w : waits) {
    Capture out(1);
    const auto t0 = test::Clock::now();
    simplex::simplexitor(g.root, g.history, w.limits, HYBRID, *net);
    const double took = test::seconds_since(t0);
    const std::string text = out.finish();
    EXPECT_GE(took, w.at_least);
    const std::vector<std::string> info = lines_starting(text, "info ");
    ASSERT_EQ(info.size(), 1u) << text;
    EXPECT_TRUE(info[0].starts_with("info depth 1 seldepth ")) << info[0];
    // A move that mates at once scores 25000, which the info line shows as
    // a mate in 0.
    EXPECT_TRUE(info[0].ends_with(" score mate 0 multipv 1 pv g1g2")) << info[0];
    EXPECT_TRUE(text.ends_with("\nbestmove g1g2\n")) << text;
  }
}

TEST(Simplex, CommandSetsTheMode) {
  uci::Loop loop;
  uci::set_up(loop);
  auto run = [&](const std::string& line) {
    bool quit = false;
    return uci::handle_line(loop, line + "\n", quit);
  };
  using Mode = std::optional<SimplexConfig>;
  const std::pair<const char*, Mode> steps[] = {
      {"simplex", std::nullopt}, {"simplex yes", POLICY},     {"simplex Hybrid", HYBRID},
      {"simplex true", HYBRID},  {"simplex bogus", HYBRID},   {"simplex VALUE", VALUE},
      {"simplex off", VALUE},    {"simplex n", std::nullopt}, {"simplex t", POLICY},
  };
  EXPECT_FALSE(loop.simplex_mode);
  for (const auto& [line, mode] : steps) {
    EXPECT_FALSE(run(line));
    EXPECT_EQ(loop.simplex_mode, mode) << line;
  }
}

// Through the program: the chooser answers "go" by itself, "stop" is
// ignored, and a legal move comes even where the game is drawn by rule.
TEST(SimplexProgram, PolicyModeAnswersGo) {
  test::Engine e;
  e.send("isatty stderr true");
  e.send("simplex bogus");
  e.send("simplex policy");
  e.send("position startpos moves e2e4");
  e.send("go wtime 1000 btime 1000");
  e.send("stop");
  std::vector<std::string> lines = e.until("bestmove");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("info depth 1 seldepth ")) << lines[0];
  const State after_e4 = game("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1").root;
  const std::string played = lines[1].substr(9);
  EXPECT_EQ(test::find_move(after_e4, played).algebraic(), played);
  EXPECT_EQ(testing_search::first_pv_move(lines[0]), played);

  e.send("position fen r5k1/5ppp/8/8/8/8/8/R5K1 w - - 100 80");
  e.send("go movetime 100");
  lines = e.until("bestmove");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(testing_search::field(lines[0], "score", 2), "cp 0");
  EXPECT_EQ(lines[1], "bestmove a1a8");
  EXPECT_EQ(e.finish(), 0);
  // The terminal saw the refused word and the chooser's own lines, and no
  // complaint about the ignored "stop".
  EXPECT_NE(e.err.find("error: invalid value\n"), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find("no search in progress"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("depth 1/"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace corvane
