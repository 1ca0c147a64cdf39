// Policy training speed: one position's training pass (forward and
// backward), and the trainer's positions per second with its four workers.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "import.h"
#include "policy.h"
#include "rand.h"
#include "state.h"

namespace {

using namespace corvane;

// A moves file's worth of positions from random games: records and tokens.
struct Data {
  std::vector<MiniState> records;
  std::vector<std::vector<import::MoveToken>> tokens;
};

// Plays random moves from the start position until n positions are recorded. The fixed seed gives
// the same games on every run.
Data random_games(size_t n) {
  Data d;
  rand::init_rand(7);
  State s = State::startpos();
  for (size_t ply = 0; d.records.size() < n; ply++) {
    auto [early, late] = s.legal_moves();
    const size_t count = early.len + late.len;
    // A finished game, or one that reaches ply 100, restarts without adding a record. The loop's
    // increment still runs after continue, so the first game yields at most 100 positions (plies 0
    // to 99) and later ones at most 99 (plies 1 to 99).
    if (count == 0 || ply == 100) {
      s = State::startpos();
      ply = 0;
      continue;
    }
    std::vector<import::MoveToken> t;
    for (const MoveList* list : {&early, &late})
      for (const Move& m : *list) {
        // Underpromotions get no token, yet they still count in count and may be the move played
        // below.
        if (m.is_promotion() && piece::kind(m.promotion) != Queen) continue;
        // The remainder is 0 to 600, so the token's score lies between -300 and 300.
        t.push_back({import::move_code(m, s.turn), int16_t(int(rand::next_u32() % 601) - 300)});
      }
    MiniState mini = MiniState::from(s).value;
    mini.score = int16_t(int(rand::next_u32() % 401) - 200);
    d.records.push_back(mini);
    d.tokens.push_back(std::move(t));
    // k runs through the early moves and then the late ones: with 5 early moves, k = 7 plays
    // late.moves[2]. The record and tokens are taken first, so they describe the position before
    // this move.
    const size_t k = rand::next_u32() % count;
    s.apply(k < early.len ? early.moves[k] : late.moves[k - early.len]);
  }
  return d;
}

// Forward and backward pass of one position, the trainer's initial weights.
void BM_PolicyTrainPass(benchmark::State& bs) {
  const Data d = random_games(64);
  policy::DATASET_MOVES.clear();
  std::vector<uint32_t> first;
  for (const auto& t : d.tokens) {
    // All tokens lie in one flat global array and first holds each position's offset: lists of 20,
    // 20 and 30 tokens start at 0, 20 and 40.
    first.push_back(uint32_t(policy::DATASET_MOVES.size()));
    policy::DATASET_MOVES.insert(policy::DATASET_MOVES.end(), t.begin(), t.end());
  }
  auto net = std::make_unique<policy::PolicyNetwork>();
  auto ds = std::make_unique<policy::PolicyNetwork>();
  auto scratch = std::make_unique<policy::PassScratch>();
  net->reset();
  ds->reset();
  // Seeds again because random_games has used the generator; later draws then do not depend on how
  // many the games took.
  rand::init_rand(0);
  net->perturb();
  size_t i = 0;
  for (auto _ : bs) {
    benchmark::DoNotOptimize(
        policy::fwdback(*net, *ds, d.records[i], first[i], uint32_t(d.tokens[i].size()), *scratch));
    i = (i + 1) % d.records.size();
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()));
}
BENCHMARK(BM_PolicyTrainPass)->Unit(benchmark::kMicrosecond);

// One epoch of the trainer on 16384 positions (32 batches of 512), its
// checkpoint and pictures included; items are trained positions.
void BM_PolicyTrainer(benchmark::State& bs) {
  constexpr size_t POSITIONS = 16384;
  const Data d = random_games(POSITIONS);
  const std::string dir = "/tmp/corvane-bench-" + std::to_string(getpid()) + "/";
  const std::string path = dir + "bench.moves";
  mkdir(dir.c_str(), 0700);
  {
    std::string text;
    for (size_t i = 0; i < d.records.size(); i++) import::append_moves_line(text, d.records[i], d.tokens[i]);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the trainer opens it.
    std::ofstream(path, std::ios::binary) << text;
  }
  for (auto _ : bs) {
    if (IoStatus e = policy::train_policy(path, {1, dir})) bs.SkipWithError(e->message.c_str());
  }
  bs.SetItemsProcessed(int64_t(bs.iterations() * POSITIONS));
  std::remove(path.c_str());
  std::remove((dir + "epoch-000.zelm").c_str());
  for (int layer = 1; layer <= 4; layer++)
    std::remove((dir + std::to_string(layer) + "-epoch-000.png").c_str());
  // rmdir removes only an empty directory, so the files above have to go first.
  rmdir(dir.c_str());
}
// Wall time is used because the work is done by several workers, which the main thread's processor
// time would not show.
BENCHMARK(BM_PolicyTrainer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
