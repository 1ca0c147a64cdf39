#include "simplex.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "context.h"
#include "formats.h"
#include "policy.h"
#include "resolve.h"
#include "score.h"
#include "search.h"

namespace corvane::simplex {

namespace {

using Clock = std::chrono::steady_clock;

// Heights the reported selective depth looks at.
constexpr size_t SELDEPTH_HEIGHTS = 128;
// Longest single wait (about 30 years): a client's absurd clock must not
// overflow the conversion to the clock's nanosecond count.
constexpr double LONGEST_WAIT = 1e9;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One write and a flush per line.
void write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool asks_policy(SimplexConfig config, const Move& m) {
  return config == SimplexConfig::PolicyOnly || (config == SimplexConfig::Hybrid && !m.is_gainful());
}

// The value of playing m, from the mover's view: 0 for a repetition since
// the last zeroing move, the mate score for a mate, otherwise the negated
// quiescence value. The caller restores the metadata after.
int16_t value_of(State& s, const Move& m, context::Context& ctx) {
  s.apply(m);
  ctx.state_history.emplace_back(s.key, m.is_zeroing());
  int16_t score;
  if (search::twofold(ctx.state_history)) {
    score = 0;
  } else {
    MoveList early, late;
    s.generate_legal_moves(movegen::Everything, early, late);
    if (early.empty() && late.empty()) {
      score = int16_t(s.incheck ? score::MATE : 0);
    } else {
      // Not the search threads' form: their halt may still be set when the
      // chooser runs, and would turn every value into the no-score mark.
      score = int16_t(-resolve::resolving_search_unhalted(s, 0, 1, -score::INFINITE, score::INFINITE, ctx));
    }
  }
  ctx.state_history.pop_back();
  s.undo(m);
  return score;
}

// The best value and the least policy loss over every legal move, in
// generation order; ties keep the earlier move.
struct Examined {
  int16_t best_score = -score::MATE;
  Move best_move = Move::null();
  float best_loss = std::numeric_limits<float>::infinity();
  Move poly_move = Move::null();
};

void examine(State& s, const MoveList& moves, SimplexConfig config, const policy::PolicyNetwork& network,
             const policy::PolicyBuffer& buf, context::Context& ctx, Examined& e) {
  const SavedMetadata saved = s.save();
  const unsigned flip = s.turn == Black ? 56 : 0;
  for (uint32_t i = 0; i < moves.size(); i++) {
    const Move& m = moves.moves[i];
    if (asks_policy(config, m)) {
      const float loss =
          network.evaluate(buf, piece::kind(m.piece), unsigned(m.src) ^ flip, unsigned(m.dst) ^ flip);
      if (loss < e.best_loss) {
        e.best_loss = loss;
        e.poly_move = m;
      }
    }
    const int16_t score = value_of(s, m, ctx);
    s.restore(saved);
    if (score > e.best_score) {
      e.best_score = score;
      e.best_move = m;
    }
  }
}

// The score of a root decided by rule, before any move is looked at.
std::optional<int16_t> root_rule(const State& s, const History& history, uint32_t moves) {
  if (s.dfz > 100 || search::threefold(history)) return 0;
  if (moves == 0) return s.incheck ? int16_t(-score::MATE) : int16_t(0);
  if (s.dfz == 100) return 0;
  return std::nullopt;
}

void count(const context::Context& ctx, Choice& c) {
  c.nodes = ctx.m_nodes_at_height[0];
  for (uint64_t n : ctx.r_nodes_at_height) c.nodes += n;
  c.seldepth = 1;
  for (size_t h = SELDEPTH_HEIGHTS; h-- > 0;) {
    if (ctx.r_nodes_at_height[h] != 0) {
      c.seldepth = unsigned(h) + 1;
      break;
    }
  }
}

}  // namespace

Choice choose(const State& state, const History& history, SimplexConfig config,
              const policy::PolicyNetwork& network) {
  // The policy's view of the root.
  policy::PolicyBuffer buf = policy::PolicyBuffer::zero();
  if (config != SimplexConfig::ValueOnly) network.initialize(state, buf);

  // A copy that keeps its accumulators (the quiescence search evaluates
  // on them), with room for a full line, and a context of its own.
  State s = state.clone_truncated();
  if (s.s1.empty()) s.initialize_nnue();
  s.s1.reserve(s.s1.size() + context::HEIGHTS + 1);
  auto ctx = std::make_unique<context::Context>();
  ctx->set_history(history);
  MoveList early, late;
  s.generate_legal_moves(movegen::Everything, early, late);
  const uint32_t moves = early.size() + late.size();
  ctx->m_nodes_at_height[0] = moves;

  // A root decided by rule keeps its score, but its moves are still
  // looked at: "bestmove 0000" with a legal move on the board would forfeit.
  const std::optional<int16_t> by_rule = root_rule(s, history, moves);
  Examined e;
  examine(s, early, config, network, buf, *ctx, e);
  examine(s, late, config, network, buf, *ctx, e);

  // The policy's move replaces the value choice unless the rule decided.
  Choice c;
  c.best_score = by_rule.value_or(e.best_score);
  c.best_move = e.best_move;
  // Hybrid keeps a capture or promotion: the policy only ranks quiet moves.
  if (!by_rule && !e.best_move.is_null() && asks_policy(config, e.best_move)) c.best_move = e.poly_move;
  // No policy move (every loss not a number): the value choice; no value
  // choice (every move mated): the first legal move.
  if (c.best_move.is_null()) c.best_move = e.best_move;
  if (c.best_move.is_null() && moves > 0) c.best_move = early.empty() ? late.moves[0] : early.moves[0];
  count(*ctx, c);
  return c;
}

void simplexitor(const State& state, const History& history, const limits::Limits& limits,
                 SimplexConfig config, const policy::PolicyNetwork& network) {
  const Clock::time_point clock = Clock::now();
  const Choice c = choose(state, history, config, network);
  const double elapsed = seconds_since(clock);
  const bool terminal = util::isatty(2);
  const bool protocol = !(util::isatty(1) && terminal);

  // The choice.
  if (terminal) {
    const int16_t white_view = state.turn == White ? c.best_score : int16_t(-c.best_score);
    write(stderr, "\x1b[1m" + score::format_score(white_view) + "\x1b[22m " + c.best_move.display() + "\n");
  }
  if (protocol) {
    char time[32];
    std::snprintf(time, sizeof time, "%.0f", elapsed * 1000);
    write(stdout, "info depth 1 seldepth " + std::to_string(c.seldepth) + " nodes " +
                      std::to_string(c.nodes) + " time " + time + " score " +
                      score::format_uci_score(c.best_score) + " multipv 1 pv " + c.best_move.algebraic() +
                      "\n");
  }

  // Keep a normal pace: answer no earlier than the target (else cutoff).
  const double w = limits.target.value_or(limits.cutoff.value_or(0.0));
  if (const double left = w - seconds_since(clock); left > 0) {
    util::Parker parker;
    parker.park_timeout(std::min(left, LONGEST_WAIT));
  }

  // The answer.
  const double t2 = seconds_since(clock);
  if (terminal) {
    write(stderr, "depth 1/" + std::to_string(c.seldepth) + "\n" + formats::variable_format_node(c.nodes) +
                      "node\n" + formats::variable_format_time(t2) + (t2 < 60 ? " seconds\n" : " elapsed\n"));
  }
  if (protocol) write(stdout, "bestmove " + c.best_move.algebraic() + "\n");
}

}  // namespace corvane::simplex
