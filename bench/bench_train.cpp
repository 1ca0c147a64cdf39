// Trainer speed: records per second of one epoch over a file of 2^20
// material-labelled records at 1, 4, 8 and 15 workers, and the model's cost
// for one record.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rand.h"
#include "training.h"

namespace {

using namespace corvane;

constexpr size_t RECORDS = size_t(1) << 20;

int16_t material(const State& s) {
  static const int VALUE[6] = {0, 900, 500, 300, 300, 100};
  int v = 0;
  for (unsigned k = Queen; k <= Pawn; k++)
    v += VALUE[k] * (std::popcount(s.boards[White + Kind(k)]) - std::popcount(s.boards[Black + Kind(k)]));
  return int16_t(v);
}

// Positions of random games, scored by material.
std::vector<MiniState> random_records(size_t count) {
  std::vector<MiniState> out;
  rand::init_rand(1);
  while (out.size() < count) {
    State s = State::startpos();
    for (int ply = 0; ply < 120 && out.size() < count; ply++) {
      auto [early, late] = s.legal_moves();
      const size_t n = early.size() + late.size();
      if (n == 0) break;
      const size_t i = rand::next_u32() % n;
      s.apply(i < early.size() ? early[uint32_t(i)] : late[uint32_t(i - early.size())]);
      Result<MiniState> m = MiniState::from(s);
      if (ply < 6 || !m) continue;
      m.value.score = material(s);
      out.push_back(m.value);
    }
  }
  return out;
}

// The data file, written once per process.
const std::string& data_file() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p =
        std::string(tmp ? tmp : "/tmp") + "/corvane-bench-train-" + std::to_string(getpid()) + ".txt";
    std::ofstream f(p);
    for (const MiniState& m : random_records(RECORDS)) f << m.to_quick() << '\n';
    return p;
  }();
  return path;
}

struct RemoveAtExit {
  ~RemoveAtExit() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string stem =
        std::string(tmp ? tmp : "/tmp") + "/corvane-bench-train-" + std::to_string(getpid());
    std::remove((stem + ".txt").c_str());
    std::remove((stem + "-history").c_str());
    std::remove((stem + "-epoch-000.nnue").c_str());
  }
} remove_at_exit;

// One epoch of a 32-epoch schedule; the time is that of the batches alone.
void BM_TrainEpoch(benchmark::State& bs) {
  training::TrainArgs a;
  a.inp_path = data_file();
  const std::string out = a.inp_path.substr(0, a.inp_path.size() - 4) + "-";
  a.out_prefix = out;
  a.num_threads = size_t(bs.range(0));
  a.batch_size = a.num_threads;
  while (a.batch_size < 16384) a.batch_size *= 2;
  training::TrainOptions o;
  o.pictures = false;
  o.epoch_limit = 1;
  double rate = 0;
  for (auto _ : bs) {
    training::TrainResult r = training::train_nnue(a, o);
    if (r.error) {
      bs.SkipWithError(r.error->message.c_str());
      return;
    }
    rate = r.records_per_second;
    bs.SetIterationTime(double(RECORDS - RECORDS % a.batch_size) / rate);
  }
  bs.counters["records/s"] = rate;
  bs.counters["batch"] = double(a.batch_size);
}
BENCHMARK(BM_TrainEpoch)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Forward and backward pass of one record, the workers' whole per-record cost.
void BM_TrainRecord(benchmark::State& bs) {
  const std::vector<MiniState> records = random_records(4096);
  auto net = training::TrainingNetwork::zero();
  net->params = nnue::NETWORK;
  training::store_relu_params(1.0f / 64);
  training::transpose_heads(net->params, net->heads);
  size_t i = 0;
  for (auto _ : bs) {
    const MiniState& m = records[i];
    benchmark::DoNotOptimize(
        training::train_record(net->params, net->heads, net->g, net->scratch, m, float(m.score) / 100.0f));
    i = (i + 1) % records.size();
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()));
}
BENCHMARK(BM_TrainRecord);

}  // namespace
