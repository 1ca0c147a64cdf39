// Trainer speed: records per second of one epoch over a file of 2^20
// material-labelled records at 1, 4, 8 and 15 workers, the preparation of a
// run over that file, and the model's cost for one record.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nnue.h"
#include "test_train_support.h"
#include "training.h"

namespace {

using namespace corvane;

constexpr size_t RECORDS = size_t(1) << 20;

// The data file, written once per process.
const std::string& data_file() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p =
        std::string(tmp ? tmp : "/tmp") + "/corvane-bench-train-" + std::to_string(getpid()) + ".txt";
    std::ofstream f(p);
    for (const MiniState& m : traintest::material_records(RECORDS, 1)) f << m.to_quick() << '\n';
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

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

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
  double rate = 0, combine = 0, cpu = 0;
  for (auto _ : bs) {
    const double cpu0 = cpu_seconds();
    training::TrainResult r = training::train_nnue(a, o);
    cpu = cpu_seconds() - cpu0;
    if (r.error) {
      bs.SkipWithError(r.error->message.c_str());
      return;
    }
    rate = r.records_per_second;
    combine = r.combine_share;
    bs.SetIterationTime(double(RECORDS - RECORDS % a.batch_size) / rate);
  }
  bs.counters["records/s"] = rate;
  bs.counters["batch"] = double(a.batch_size);
  bs.counters["combine"] = combine;
  // Processor time of the whole call (loading included) per record: what the
  // rate would be with every worker on a core of its own.
  bs.counters["cpu_us/record"] = 1e6 * cpu / double(RECORDS);
}
BENCHMARK(BM_TrainEpoch)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The run's preparation alone (no epoch): the counting pass, which reads and
// checks every line, dominates it.
void BM_TrainPrepare(benchmark::State& bs) {
  training::TrainArgs a;
  a.inp_path = data_file();
  a.out_prefix = a.inp_path.substr(0, a.inp_path.size() - 4) + "-";
  training::TrainOptions o;
  o.pictures = false;
  o.epoch_limit = 0;
  for (auto _ : bs) {
    training::TrainResult r = training::train_nnue(a, o);
    if (r.error) {
      bs.SkipWithError(r.error->message.c_str());
      return;
    }
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(RECORDS));
}
BENCHMARK(BM_TrainPrepare)->Unit(benchmark::kMillisecond);

// Forward and backward pass of one record, the workers' whole per-record cost.
void BM_TrainRecord(benchmark::State& bs) {
  const std::vector<MiniState> records = traintest::material_records(4096, 2);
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

// One epoch checkpoint: the 4 MB weight file replacing the previous one
// (temporary, fsync, rename), as the trainer writes it every epoch.
void BM_SaveCheckpoint(benchmark::State& bs) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path =
      std::string(tmp ? tmp : "/tmp") + "/corvane-bench-save-" + std::to_string(getpid()) + ".nnue";
  for (auto _ : bs) {
    if (IoStatus e = nnue::NETWORK.save(path)) bs.SkipWithError(e->message.c_str());
  }
  bs.SetBytesProcessed(int64_t(bs.iterations() * sizeof(nnue::Network)));
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
