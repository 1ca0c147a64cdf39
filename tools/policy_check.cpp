// How often a policy image's first choice is the engine's own search move:
// over the positions of a moves file, the move the network ranks best
// against the move whose searched score is best for the side to move (a
// move that ties with the best score agrees too). Under-promotions, which
// the file leaves out, are left out here as well.
//
//   policy_check IMAGE MOVES [COUNT]     (IMAGE "builtin": the built-in one)
#include <cstdio>
#include <memory>
#include <string>

#include "dest.h"
#include "import.h"
#include "policy.h"
#include "state.h"
#include "tool_args.h"
#include "util.h"

using namespace corvane;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: policy_check IMAGE MOVES [COUNT]\n", stderr);
    return 2;
  }
  const std::optional<uint64_t> count = tools::count_argument(argc, argv, 3, UINT64_MAX);
  if (!count) return 2;
  const uint64_t limit = *count;
  dest::generate_tables();
  std::unique_ptr<policy::PolicyNetwork> net;
  if (std::string(argv[1]) == "builtin") {
    net = policy::built_in();
  } else {
    policy::LoadResult r = policy::PolicyNetwork::load(argv[1]);
    if (!r.network) {
      tools::report(argv[1], *r.error);
      return 1;
    }
    net = std::move(r.network);
  }
  std::unique_ptr<import::MovesReader> reader;
  if (IoStatus e = import::MovesReader::open(argv[2], reader)) {
    tools::report(argv[2], *e);
    return 1;
  }
  auto buf = std::make_unique<policy::PolicyBuffer>(policy::PolicyBuffer::zero());
  uint64_t positions = 0, agree = 0, moves = 0;
  while (positions < limit) {
    std::optional<import::MovesItem> item = reader->next();
    if (!item) break;
    if (item->error) {
      tools::report(argv[2], *item->error);
      return 1;
    }
    Result<State> s = State::from(item->record);
    if (!s) {
      std::fprintf(stderr, "%s: %zu: %s\n", argv[2], reader->line, s.error);
      return 1;
    }
    const State& state = s.value;
    net->initialize(state, *buf);
    const int sign = state.turn == White ? 1 : -1;
    const unsigned flip = state.turn == Black ? 56 : 0;
    int best_score = INT32_MIN, chosen_score = INT32_MIN;
    float best_loss = 0;
    for (const import::MoveToken& t : item->tokens) {
      std::optional<Move> m = import::find_move(state, t.code);
      if (!m) continue;
      const int score = sign * int(t.score);
      best_score = std::max(best_score, score);
      const float loss =
          net->evaluate(*buf, piece::kind(m->piece), unsigned(m->src) ^ flip, unsigned(m->dst) ^ flip);
      if (chosen_score == INT32_MIN || loss < best_loss) {
        best_loss = loss;
        chosen_score = score;
      }
      moves++;
    }
    if (best_score == INT32_MIN) continue;
    positions++;
    if (chosen_score == best_score) agree++;
  }
  if (positions == 0) return tools::no_positions(argv[2], limit);
  std::printf("positions %llu  moves/position %.1f  top1 %.2f%%\n", (unsigned long long)positions,
              positions ? double(moves) / double(positions) : 0.0,
              positions ? 100.0 * double(agree) / double(positions) : 0.0);
  return 0;
}
