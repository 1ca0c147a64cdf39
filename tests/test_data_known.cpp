// Known answers, worked by hand, for what the generator writes and chooses.
// What it writes is checked on a position and on its colour-mirrored twin,
// so that both sides to move are covered and a fault of view or sign shows
// on one of the two.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache.h"
#include "datagen.h"
#include "global.h"
#include "import.h"
#include "score.h"
#include "state.h"
#include "test_bootstrap.h"
#include "test_data_helpers.h"
#include "test_support.h"

using namespace corvane;
using datagen::Effort;
using datagen::OpeningParams;
using score::Outcome;

namespace {

// The same position with the board turned upside down and the colours
// exchanged: White's view of one is Black's view of the other.
std::string mirror_fen(const std::string& fen) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t sp; (sp = fen.find(' ', at)) != std::string::npos; at = sp + 1)
    fields.push_back(fen.substr(at, sp - at));
  fields.push_back(fen.substr(at));
  std::vector<std::string> ranks;
  at = 0;
  for (size_t sl; (sl = fields[0].find('/', at)) != std::string::npos; at = sl + 1)
    ranks.push_back(fields[0].substr(at, sl - at));
  ranks.push_back(fields[0].substr(at));
  std::string board;
  for (size_t r = ranks.size(); r-- > 0;) {
    for (char c : ranks[r]) board += char(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    if (r) board += '/';
  }
  std::string rights;
  for (char c : std::string("kqKQ"))
    if (fields[2].find(c) != std::string::npos)
      rights += char(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  std::string ep = fields[3];
  if (ep != "-") ep[1] = ep[1] == '3' ? '6' : '3';
  return board + (fields[1] == "w" ? " b " : " w ") + (rights.empty() ? "-" : rights) + " " + ep + " " +
         fields[4] + " " + fields[5];
}

Outcome mirrored(Outcome o) {
  return o == Outcome::White ? Outcome::Black : o == Outcome::Black ? Outcome::White : o;
}

void fresh_table() {
  cache::initialize_cache(size_t(16) << 20);
  global::GLOB.generation.store(0);
}

OpeningParams one_game(bool moves) {
  // Length 0 from a fixed start: one opening, so one game.
  OpeningParams p;
  p.total_todo = moves ? 3000 : 400;
  p.branch_target = 5;
  p.gen_moves = moves;
  return p;
}

// A positions line as the generator wrote it.
struct Line {
  std::string fen;  // placement, side to move and castling rights
  int score;
  Outcome outcome;
};

std::string placement(const State& s) {
  const std::string f = s.to_fen();
  return f.substr(0, f.find(' ', f.find(' ', f.find(' ') + 1) + 1));
}

std::vector<Line> positions_game(const std::string& start) {
  const std::string path = datatest::temp_path("known.pos");
  std::remove(path.c_str());
  fresh_table();
  datagen::Generated g = datagen::generate_training_data(path, one_game(false), test::position(start), 1,
                                                         Effort::fixed_depth(1));
  EXPECT_FALSE(g.error);
  EXPECT_EQ(g.games, 1u);
  std::vector<Line> lines;
  std::unique_ptr<import::QuickReader> q;
  EXPECT_FALSE(import::QuickReader::open(path, q));
  while (q) {
    std::optional<import::QuickItem> item = q->next();
    if (!item) break;
    EXPECT_FALSE(item->error);
    Result<State> s = State::from(item->record);
    EXPECT_TRUE(s);
    lines.push_back({placement(s.value), item->record.score, item->record.outcome()});
  }
  EXPECT_EQ(g.samples, lines.size());
  std::remove(path.c_str());
  return lines;
}

}  // namespace

// Three tiny games over the material network, one ply deep, from a start
// and from its mirrored twin. By hand: the side with the extra rook mates
// after queening; the side with the extra rook queens a pawn and its
// opponent resigns after six plies beyond 1500; the third game ends in
// stalemate. Every game line carries that result, every leaf after them
// none; the stronger side's material makes every score favour it (the
// stalemate leaf is 0). The twins' first lines are one position seen from
// the two sides: the same score of opposite sign. (After that the twins
// may part: equal moves are chosen in move-list order, and some endgame
// tables are not symmetric.)
TEST(DataGenKnown, MirroredGamesWriteEachSidesScoresAndResults) {
  const test::Bootstrap bootstrap;
  const struct {
    const char* start;
    Outcome result;
  } games[] = {
      {"8/3K3k/P7/8/1p6/1P4R1/8/8 w - - 0 1", Outcome::White},
      {"6k1/8/1p6/RP6/8/8/K7/8 b - - 0 1", Outcome::White},
      {"7k/5K2/8/p5P1/P7/8/8/8 w - - 0 1", Outcome::Draw},
  };
  for (const auto& game : games) {
    Line first[2];
    for (const bool twin : {false, true}) {
      const std::string start = twin ? mirror_fen(game.start) : game.start;
      SCOPED_TRACE(start);
      const std::vector<Line> lines = positions_game(start);
      ASSERT_FALSE(lines.empty());
      first[twin] = lines[0];
      const int sign = twin ? -1 : 1;
      bool leaves = false;
      for (const Line& l : lines) {
        SCOPED_TRACE(l.fen);
        leaves |= l.outcome == Outcome::Unknown;
        EXPECT_EQ(l.outcome, leaves ? Outcome::Unknown : twin ? mirrored(game.result) : game.result);
        EXPECT_LE(std::abs(l.score), 1500);
        if (game.result == Outcome::Draw && leaves)
          EXPECT_GE(sign * l.score, 0);
        else
          EXPECT_GT(sign * l.score, 0);
      }
    }
    const std::string f = mirror_fen(first[0].fen + " - 0 1");
    EXPECT_EQ(first[1].fen, f.substr(0, f.size() - 6));
    EXPECT_EQ(first[1].score, -first[0].score);
  }
}

// A moves-mode game from a mate in one, and from its twin. By hand: the
// record scores the mate in one ply, +24999 for White; the four mating moves
// (Qa8, Qb8, Qg7, Qh7) leave Black checkmated, +25000 for White; Qf7 and
// Qa2 take g8 and stalemate, 0; every other move keeps a queen up, so it
// favours White. The game ends with the mate: one line. The twin, Black to
// move, writes the same move codes (mirrored into its own frame) with those
// scores negated.
TEST(DataGenKnown, MirroredMateInOneWritesEachSidesTokens) {
  const test::Bootstrap bootstrap;
  const std::string start = "7k/Q7/6K1/8/8/8/8/8 w - - 0 1";
  const State s = test::position(start);
  std::map<uint16_t, int> known;
  for (const char* m : {"a7a8", "a7b8", "a7g7", "a7h7"})
    known[import::move_code(test::find_move(s, m), White)] = 25000;
  for (const char* m : {"a7f7", "a7a2"}) known[import::move_code(test::find_move(s, m), White)] = 0;
  std::vector<uint16_t> codes[2];
  for (const bool twin : {false, true}) {
    SCOPED_TRACE(twin ? "twin" : "start");
    const int sign = twin ? -1 : 1;
    const std::string path = datatest::temp_path("known.mov");
    std::remove(path.c_str());
    fresh_table();
    datagen::Generated g = datagen::generate_training_data(
        path, one_game(true), test::position(twin ? mirror_fen(start) : start), 1, Effort::fixed_depth(1));
    ASSERT_FALSE(g.error);
    EXPECT_EQ(g.games, 1u);
    std::unique_ptr<import::MovesReader> m;
    ASSERT_FALSE(import::MovesReader::open(path, m));
    std::optional<import::MovesItem> item = m->next();
    ASSERT_TRUE(item && !item->error);
    EXPECT_EQ(item->record.score, sign * 24999);
    EXPECT_EQ(item->record.outcome(), Outcome::Unknown);
    EXPECT_EQ(item->record.turn(), twin ? Black : White);
    std::map<uint16_t, int> tokens;
    for (const import::MoveToken& t : item->tokens) tokens[t.code] = t.score;
    EXPECT_EQ(g.samples, item->tokens.size());
    for (const auto& [code, score] : tokens) {
      SCOPED_TRACE(code);
      if (known.count(code))
        EXPECT_EQ(score, sign * known[code]);
      else
        EXPECT_GT(sign * score, 500);
    }
    for (const auto& [code, score] : known) EXPECT_EQ(tokens.count(code), 1u) << code;
    for (const auto& [code, score] : tokens) codes[twin].push_back(code);
    EXPECT_FALSE(m->next());
    std::remove(path.c_str());
  }
  EXPECT_EQ(codes[1], codes[0]);
}

// A one-ply opening walk from a position worked by hand (material network):
// Rxb5 wins a pawn (key +50), g4 and g3 gain a little (pawns further up:
// keys about 0 and -3), Rd1 loses the rook to Rxd1 (not viable) and the
// ten other moves tie (about -7). The walk's swaps bring the best n to the
// front in the order Rxb5, g4, g3, then the ties still in place: Ra1, Rc1
// (the king moves that came first in the move list were swapped back).
// The run's plan is one ply with a branching factor of exactly 3, so n is
// round(3 + t); for each seed (scripts/training_fixtures.py) the triangular
// draw t gives n and the next draw the index among the n.
TEST(DataGenKnown, OpeningWalkChoosesAmongTheBestByItsDraws) {
  const test::Bootstrap bootstrap;
  const char* start = "3r3k/8/8/1p6/8/8/6P1/1R5K w - - 0 1";
  const struct {
    uint64_t seed;
    unsigned n, index;
    const char* opening;
  } cases[] = {
      {21, 1, 0, "3r3k/8/8/1R6/8/8/6P1/7K b -"},   {1, 2, 1, "3r3k/8/8/1p6/6P1/8/8/1R5K b -"},
      {18, 3, 2, "3r3k/8/8/1p6/8/6P1/8/1R5K b -"}, {40, 4, 3, "3r3k/8/8/1p6/8/8/6P1/R6K b -"},
      {6, 5, 4, "3r3k/8/8/1p6/8/8/6P1/2R4K b -"},  {9, 3, 1, "3r3k/8/8/1p6/6P1/8/8/1R5K b -"},
  };
  // 75 lines wanted by 75 processes: 3 openings' worth, one line for this run.
  OpeningParams p;
  p.total_todo = 75;
  p.num_procs = 75;
  p.branch_target = 3;
  const Result<datagen::OpeningPlan> plan = datagen::plan_openings(p);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan.value.length, 1u);
  ASSERT_EQ(plan.value.branching_factor, 3.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string path = datatest::temp_path("walk.pos");
    std::remove(path.c_str());
    fresh_table();
    datagen::Generated g =
        datagen::generate_training_data(path, p, test::position(start), c.seed, Effort::fixed_depth(1));
    ASSERT_FALSE(g.error);
    EXPECT_EQ(g.games, 1u);
    std::unique_ptr<import::QuickReader> q;
    ASSERT_FALSE(import::QuickReader::open(path, q));
    std::optional<import::QuickItem> first = q->next();
    ASSERT_TRUE(first && !first->error);
    EXPECT_EQ(placement(State::from(first->record).value), c.opening);
    std::remove(path.c_str());
  }
}

// Which game positions a file records, from positions worked by hand (the
// material network). A Black rook on a2, its seventh rank, is worth 0.1
// pawn more than White's on a1, so Rxa2 Kxa2 trades into bare kings (a
// draw, 0) from a static value of about -0.1: the quiescence value departs
// from the static one and the start is not recorded. With the rook on g2
// nothing can be taken and the start is the file's first line. The twins
// answer the same.
TEST(DataGenKnown, GameRecordsOnlyPositionsWhoseStaticValueIsQuiet) {
  const test::Bootstrap bootstrap;
  const struct {
    const char* start;
    bool recorded;
  } cases[] = {
      {"7K/8/8/8/8/1k6/6r1/R7 w - - 0 1", true},
      {"7K/8/8/8/8/1k6/r7/R7 w - - 0 1", false},
  };
  for (const auto& c : cases) {
    for (const bool twin : {false, true}) {
      const std::string start = twin ? mirror_fen(c.start) : c.start;
      SCOPED_TRACE(start);
      const std::vector<Line> lines = positions_game(start);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].fen == placement(test::position(start)), c.recorded);
    }
  }
}

// The end of a game after each move, worked by hand for runs of plies with
// the mover's score s (alternating in sign as the side to move changes)
// and its White-view w: six plies in a row beyond 1500 resign the game to
// the side w favours, whoever moved last; a ply at 1500 breaks the run; a
// draw needs 20 plies in a row within 10 and at least 80 plies; moves mode
// never resigns (no score lies beyond a mate). Fifty moves and repetition
// end a game at once.
TEST(DataGenKnown, GameEndsByResignationAndDrawRulesAtTheirPly) {
  const State fresh = test::fen("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  struct Run {
    unsigned plies;
    int w;  // White-view score; the mover's s is w for White's moves, -w for Black's
  };
  const struct {
    const char* what;
    bool moves;
    std::vector<Run> runs;
    unsigned end;  // ply that ends the game, 0 for none
    Outcome result;
  } cases[] = {
      {"White ahead", false, {{10, 1501}}, 6, Outcome::White},
      {"Black ahead", false, {{10, -1501}}, 6, Outcome::Black},
      {"Black ahead after a White move", false, {{1, 0}, {10, -1501}}, 7, Outcome::Black},
      {"run broken at 1500", false, {{5, 1600}, {1, 1500}, {10, 1600}}, 12, Outcome::White},
      {"never beyond", false, {{79, 1500}}, 0, Outcome::Unknown},
      {"quiet from the start", false, {{100, 10}}, 80, Outcome::Draw},
      {"quiet run broken late", false, {{69, 10}, {1, 11}, {30, -10}}, 90, Outcome::Draw},
      {"moves mode at a mate", true, {{100, 25000}}, 0, Outcome::Unknown},
      {"moves mode quiet", true, {{100, 25}}, 40, Outcome::Draw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    datagen::GameRules rules;
    const datagen::SelfplayParams& p = c.moves ? datagen::MOVES_PARAMS : datagen::POSITIONS_PARAMS;
    unsigned ply = 0, ended = 0;
    std::optional<Outcome> result;
    for (const Run& r : c.runs) {
      for (unsigned i = 0; i < r.plies && !result; i++) {
        const bool white_moved = ply % 2 == 0;
        ply++;
        const int16_t w = int16_t(r.w), s = int16_t(white_moved ? r.w : -r.w);
        result = rules.after_move(fresh, History{}, s, w, p);
        if (result) ended = ply;
      }
    }
    EXPECT_EQ(ended, c.end);
    EXPECT_EQ(result.value_or(Outcome::Unknown), c.result);
  }
  // Fifty moves (more than 100 plies without a capture or pawn move) and a
  // third repetition, whatever the counters say.
  datagen::GameRules rules;
  EXPECT_EQ(rules.after_move(test::fen("4k3/8/8/8/8/8/8/R3K3 w - - 101 80"), History{}, 0, 0,
                             datagen::POSITIONS_PARAMS),
            Outcome::Draw);
  EXPECT_EQ(rules.after_move(test::fen("4k3/8/8/8/8/8/8/R3K3 w - - 100 80"), History{}, 0, 0,
                             datagen::POSITIONS_PARAMS),
            std::nullopt);
  const History thrice(3, {fresh.key, false});
  EXPECT_EQ(rules.after_move(fresh, thrice, 0, 0, datagen::POSITIONS_PARAMS), Outcome::Draw);
}
