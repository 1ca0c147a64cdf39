#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "import.h"
#include "movetype.h"
#include "resolve.h"
#include "score.h"
#include "state.h"
#include "util.h"

namespace corvane::context {
struct Context;
}

namespace corvane::datagen {

// The answers of the "selfplay" prompts.
// - total_todo: samples wanted from all cooperating runs together;
// - branch_target: the wished branching factor of the opening tree;
// - num_procs: generator processes run side by side on the same task (each
//   with its own seed); this run emits its share only;
// - gen_moves: moves lines (for the policy network) instead of positions;
// - rand_startpos: each game from one of the 324 start arrangements.
struct OpeningParams {
  uint64_t total_todo = 0;
  double branch_target = 0;
  uint8_t num_procs = 1;
  bool gen_moves = false;
  bool rand_startpos = false;
};

// The constants of a mode (scores in centipawns, lengths in plies).
struct SelfplayParams {
  uint16_t viable_score;  // opening moves keep the quiescence score within this
  double search_time;     // seconds per search
  uint16_t max_score;     // positions are recorded while |score| stays within this
  uint16_t draw_onset;    // plies before the draw rule may end a game
  uint16_t draw_len;      // consecutive quiet plies that end a game as a draw
  uint16_t draw_score;    // a ply is quiet when |score| is at most this
  uint16_t rsgn_len;      // consecutive plies beyond rsgn_score that end a game
  uint16_t rsgn_score;
};

// Moves mode records and plays on whatever the score: no real score lies
// beyond a mate.
inline constexpr SelfplayParams MOVES_PARAMS{200, 0.15, score::MATE, 40, 10, 25, 6, score::MATE};
inline constexpr SelfplayParams POSITIONS_PARAMS{200, 0.25, 1500, 80, 20, 10, 6, 1500};
// Samples one game is expected to yield: move tokens, or positions lines.
inline constexpr double MOVES_CONVERSION = 2500;
inline constexpr double POSITIONS_CONVERSION = 200;

// How long each search of a run may take: a time target in seconds (the
// front end's), or, for tools that want repeatable files, a node budget or
// a fixed depth.
struct Effort {
  enum class Kind : uint8_t { Time, Nodes, Depth };
  Kind kind = Kind::Time;
  double seconds = 0;
  uint64_t nodes = 0;
  uint8_t depth = 0;

  static Effort time(double s) { return Effort{Kind::Time, s, 0, 0}; }
  static Effort node_budget(uint64_t n) { return Effort{Kind::Nodes, 0, n, 0}; }
  static Effort fixed_depth(uint8_t d) { return Effort{Kind::Depth, 0, 0, d}; }
};

// Calls of search_score since the run began; MAX tells the watchdog to end.
// Only the generator's thread writes it.
inline std::atomic<uint64_t> SEARCH_COUNTER{0};
inline constexpr uint64_t WATCHDOG_QUIT = UINT64_MAX;
inline constexpr double WATCHDOG_SECONDS = 60.0;

// Searched score of `state` (restored on return) for the side to move and
// the best move (null when there is none): iterative deepening on this
// thread over the shared table, stopped by the effort or by the watchdog
// (then the last finished step's result). The context's history stays, so
// repetitions against the game count; its last entry must be `state`.
std::pair<int16_t, Move> search_score(State& state, context::Context& ctx, int16_t guess,
                                      const Effort& effort);
std::pair<int16_t, Move> search_score(State& state, context::Context& ctx, int16_t guess, double target);
// The statistics command's name for the same search.
std::pair<int16_t, Move> approx_time_search(State& state, context::Context& ctx, int16_t guess,
                                            double target);

// Body of the watchdog thread: every `period` seconds, when no new search
// has started since the last look, the running one is told to stop.
void watchdog_loop(util::Parker& parker, double period);

// The watchdog of one run. start() resets SEARCH_COUNTER (a counter left at
// MAX by an earlier run would end the new watchdog at once); the thread is
// stopped and joined by stop() or by the destructor, on every way out.
struct Watchdog {
  util::Parker parker;
  std::thread thread;

  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { stop(); }

  IoStatus start(double period = WATCHDOG_SECONDS);
  void stop();
};

// What a run did: games (one per distinct opening), samples written (lines
// in positions mode, tokens in moves mode), searches and their nodes. A
// refusal (parameters that cannot work, an output file that is the
// program's standard output or error) comes before any file is opened;
// an error is a file's.
struct Generated {
  uint64_t games = 0;
  uint64_t samples = 0;
  uint64_t searches = 0;
  uint64_t nodes = 0;
  const char* refusal = nullptr;
  IoStatus error;
};

// A run's searches at one effort, with their counts.
struct Searcher {
  context::Context& ctx;
  Effort effort;
  uint64_t searches = 0, nodes = 0;

  std::pair<int16_t, Move> search(State& state, int16_t guess);
  // Quiescence value of `state` over the full window.
  int16_t quiescence(State& state);
};

// The moves-line tokens of `state`: every legal move but under-promotions,
// in legal-move order, with the White-view score of a search of the
// position after it. Each child is searched with its own position at the
// end of the history, so a move that repeats the game is scored a draw.
void move_tokens(Searcher& searcher, State& state, std::vector<import::MoveToken>& tokens);

// The searched score of a quiescence leaf for its side to move. A leaf
// stands apart from the game's line: it is searched with a history of its
// own, so that a game that ended by repetition does not score every leaf
// a draw.
int16_t score_leaf(Searcher& searcher, resolve::Leaf& leaf);

// The end tests after each move of a game, shared by both modes: the
// position reached, the game's history, and the mover's score s and its
// White-view w for the move just made. A draw by fifty moves or by
// repetition; else, counting the ply, a draw once enough quiet plies follow
// the onset, or the game resigned to the side w favours once enough plies
// in a row lie beyond the threshold.
struct GameRules {
  unsigned plies = 0, quiet = 0, resigning = 0;

  std::optional<score::Outcome> after_move(const State& state, const History& history, int16_t s, int16_t w,
                                           const SelfplayParams& p);
};

// How many of the best viable moves an opening walk chooses from at one
// ply: the branching factor plus a unit-variance triangular draw, rounded,
// at least 1 and at most `viable`.
uint32_t choice_width(double branching_factor, uint32_t viable);

// Opening length and branching factor for the run's share of games.
struct OpeningPlan {
  uint8_t length = 0;
  double branching_factor = 0;
  uint64_t num_todo = 0;  // this run's quota of samples
};
// Refuses (with the error text) targets that make the plan undefined, and
// sizes of dataset too small to call for more than one opening per start
// position.
Result<OpeningPlan> plan_openings(const OpeningParams& args);

// Plays games from distinct openings and appends their samples to `path`
// until this run's quota is met. `effort` defaults to the mode's time target.
Generated generate_training_data(const std::string& path, const OpeningParams& args, const State& initial,
                                 uint64_t seed);
Generated generate_training_data(const std::string& path, const OpeningParams& args, const State& initial,
                                 uint64_t seed, const Effort& effort);

}  // namespace corvane::datagen
