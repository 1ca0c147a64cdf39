// The trainer: counts and loads a training file, shuffles it every epoch,
// and runs batches on worker threads; writes a log, checkpoints and pictures.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "import.h"
#include "quick.h"
#include "rand.h"
#include "score.h"
#include "training.h"

namespace corvane::training {

namespace {

constexpr size_t MAX_EPOCH_SIZE = size_t(1) << 30;
constexpr size_t COUNT_BUFFER = size_t(2) << 20;
constexpr size_t LOAD_BUFFER = 8192;
// Longest line kept for a message; a record line is 41 bytes.
constexpr size_t MAX_LINE = 4096;
constexpr size_t WORKER_STACK = size_t(2) << 20;
constexpr const char* EL = "\x1b[K";

IoError invalid(std::string message) { return IoError{IoError::Kind::InvalidData, 0, std::move(message)}; }

// ---- the training file

// A record line whose score field holds the no-score mark.
bool missing_score(std::string_view t) {
  const unsigned score =
      (unsigned(quick::dec(t[2]) & 15) << 12) | (unsigned(quick::dec(t[1])) << 6) | quick::dec(t[0]);
  return (score & 0xffff) == uint16_t(score::NO_SCORE);
}

// A line as read (at most MAX_LINE of its `total` bytes kept) as a record;
// refuses what is no position, which the model cannot index.
IoStatus parse_record(const std::string& line, size_t total, size_t number, MiniState& out) {
  auto refuse = [&](const std::string& what) { return invalid(std::to_string(number) + ": " + what); };
  if (total > line.size()) return refuse("incorrect length: a line of " + std::to_string(total) + " bytes");
  if (!import::valid_utf8(line)) return import::invalid_utf8(number);
  const std::string_view t = util::trim(line);
  if (t.size() != import::RECORD_CHARS) return refuse("incorrect length: " + line);
  Result<MiniState> m = MiniState::from_quick(t);
  if (!m) return refuse(m.error + (": " + line));
  if (Result<State> s = State::from(m.value); !s) return refuse(s.error + (": " + line));
  out = m.value;
  return std::nullopt;
}

// The training file, line by line. Every line read is checked, also those
// whose record is skipped for want of a score; lines end as the positions
// reader has it (import::line_end).
struct LineReader {
  import::BufferedFile file;
  std::string line;
  size_t number = 0;      // of the last line read, from the start or the last rewind
  bool announce = false;  // note a left-out unfinished line (once per run is enough)

  // The next line's record into `out`; `got` false at the end of the file,
  // `usable` false for a record without a score.
  IoStatus next(MiniState& out, bool& got, bool& usable) {
    size_t total = 0;
    bool ended = false;
    number++;
    if (IoStatus e = file.read_line(line, MAX_LINE, total, ended)) return e;
    got = total > 0;
    if (!got) return std::nullopt;
    switch (import::line_end(line, total, ended, import::FileMode::Positions)) {
      case import::LineEnd::CarriageReturn: {
        IoError e = import::carriage_return(number, total);
        e.kind = IoError::Kind::InvalidData;
        return e;
      }
      case import::LineEnd::Unfinished:
        if (announce) import::note_unfinished(file.path, number, total);
        got = false;
        return std::nullopt;
      case import::LineEnd::Unended:
      case import::LineEnd::Line: break;
    }
    if (IoStatus e = parse_record(line, total, number, out)) return e;
    usable = !missing_score(util::trim(line));
    return std::nullopt;
  }
  IoStatus rewind() {
    number = 0;
    return file.rewind();
  }
};

struct Count {
  size_t lines = 0, usable = 0;
};

// Counts the lines and checks each of them before anything is trained.
IoStatus count_lines(const std::string& path, Count& count) {
  LineReader reader;
  reader.announce = true;
  if (IoStatus e = reader.file.open(path, COUNT_BUFFER)) return e;
  MiniState m;
  for (bool got = true, usable = false;;) {
    if (IoStatus e = reader.next(m, got, usable)) return e;
    if (!got) return std::nullopt;
    count.lines++;
    count.usable += usable;
  }
}

// Fills TRAINING_SET with the next `size` usable records, wrapping to the
// start of the file at its end.
IoStatus load_records(LineReader& reader, size_t size, std::vector<MiniState>& set) {
  set.clear();
  bool rewound = false;
  size_t since_rewind = 0;
  while (set.size() < size) {
    MiniState m;
    bool got = false, usable = false;
    if (IoStatus e = reader.next(m, got, usable)) return e;
    if (!got) {
      if (rewound && since_rewind == 0) return invalid("training file appears to be empty");
      if (IoStatus e = reader.rewind()) return e;
      rewound = true, since_rewind = 0;
      continue;
    }
    // Records without a score teach nothing: skipped, as when counting.
    if (!usable) continue;
    set.push_back(m);
    since_rewind++;
  }
  return std::nullopt;
}

void shuffle(std::vector<MiniState>& set, size_t n) {
  for (size_t x = 0; x < n; x++) {
    const size_t k = x + size_t(uint64_t(rand::next_u32()) % uint64_t(n - x));
    std::swap(set[x], set[k]);
  }
}

// ---- workers

// One worker's gradient and scratch; the parameters are the driver's, which
// change only while every worker waits.
struct Worker {
  Scratch scratch;
  nnue::Network grad;
  util::Parker parker;
  double total_error = 0;
  size_t flips = 0;
};

// Train: each worker's share of the batch into its own gradient. Combine:
// each worker's slice of the flat view: the batch-mean gradient, its sign
// flips, the moments the schedule seeds, the update, and the worker
// gradients zeroed for the next batch.
enum class Phase : uint8_t { Train, Combine, Stop };

// What a release hands to the workers. Written by the driver before it
// advances `release`; read by a worker after it sees the new value.
struct Control {
  std::atomic<uint64_t> release{0};
  uint64_t first_release = 0;  // the value before the epoch's first release
  Phase phase = Phase::Stop;
  TrainingNetwork* net = nullptr;
  const TransposedHeads* heads = nullptr;
  nnue::Network* prev = nullptr;  // the last batch's gradient, for the sign flips
  size_t batch_start = 0, per_thread = 0, threads = 0;
  float scale = 0, alpha = 0, beta = 0, gamma = 0, epsilon = 0;
  Seeding seeding;
};

std::vector<MiniState> TRAINING_SET;
std::vector<std::unique_ptr<Worker>> WORKER_NETWORKS;
std::atomic<size_t> ACTIVE_WORKERS{0};
util::Parker TRAINER;
Control CONTROL;

// The worker's share of the flat view in the shared passes.
std::pair<size_t, size_t> slice(size_t id, size_t threads) {
  return {FLAT_VALUES * id / threads, FLAT_VALUES * (id + 1) / threads};
}

void run_phase(size_t id, Worker& w) {
  const Control& c = CONTROL;
  const auto [lo, hi] = slice(id, c.threads);
  switch (c.phase) {
    case Phase::Train: {
      // Records batch_start + id, + threads, ...: the batch in id-strided shares.
      for (size_t i = 0; i < c.per_thread; i++) {
        const MiniState& mini = TRAINING_SET[c.batch_start + id + i * c.threads];
        float score = float(mini.score) / 100.0f;
        if (mini.turn() == Black) score = -score;
        const float error = train_record(c.net->params, *c.heads, w.grad, w.scratch, mini, score);
        w.total_error += double(error) * double(error);
      }
      break;
    }
    case Phase::Combine: {
      const nnue::Network* parts[MAX_THREADS];
      for (size_t i = 0; i < c.threads; i++) parts[i] = &WORKER_NETWORKS[i]->grad;
      reduce_range(c.net->g, parts, c.threads, c.scale, lo, hi);
      w.flips = flip_range(c.net->g, *c.prev, lo, hi);
      seed_range(*c.net, c.seeding, lo, hi);
      update_range(*c.net, c.alpha, c.beta, c.gamma, c.epsilon, lo, hi);
      for (size_t i = 0; i < c.threads; i++) zero_range(WORKER_NETWORKS[i]->grad, lo, hi);
      break;
    }
    case Phase::Stop: break;
  }
}

void* worker_main(void* arg) {
  const size_t id = reinterpret_cast<size_t>(arg);
  Worker& w = *WORKER_NETWORKS[id];
  uint64_t seen = CONTROL.first_release;
  for (;;) {
    // A wake-up without a new release (spurious, or a stale token) parks again.
    uint64_t now;
    while ((now = CONTROL.release.load(std::memory_order_acquire)) == seen) w.parker.park();
    seen = now;
    if (CONTROL.phase == Phase::Stop) return nullptr;
    run_phase(id, w);
    if (ACTIVE_WORKERS.fetch_sub(1, std::memory_order_acq_rel) == 1) TRAINER.unpark();
  }
}

// The epoch's worker threads; stopped and joined on every path out.
struct Crew {
  std::vector<pthread_t> threads;

  IoStatus start(size_t count) {
    CONTROL.first_release = CONTROL.release.load(std::memory_order_relaxed);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    for (size_t id = 0; id < count; id++) {
      pthread_t t;
      if (int err = pthread_create(&t, &attr, worker_main, reinterpret_cast<void*>(id)); err != 0) {
        pthread_attr_destroy(&attr);
        return IoError::os(err);
      }
      threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
    return std::nullopt;
  }
  // Runs one phase on every worker and waits for the last.
  void run(Phase phase) {
    release(phase);
    wait();
  }
  void release(Phase phase) {
    ACTIVE_WORKERS.store(threads.size(), std::memory_order_relaxed);
    CONTROL.phase = phase;
    CONTROL.release.fetch_add(1, std::memory_order_release);
    for (size_t id = 0; id < threads.size(); id++) WORKER_NETWORKS[id]->parker.unpark();
  }
  void wait() {
    while (ACTIVE_WORKERS.load(std::memory_order_acquire) != 0) TRAINER.park();
  }
  ~Crew() {
    if (threads.empty()) return;
    release(Phase::Stop);
    for (pthread_t t : threads) pthread_join(t, nullptr);
  }
};

// ---- output

std::string shortest(float x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

void note(const std::string& text) { std::fputs(("note: " + text + "\n").c_str(), stderr); }

// A picture of every body with uniform scaling; one that cannot be made is
// a note, never the end of the run.
void picture(const nnue::Network& net, const std::string& file, const TrainOptions& options) {
  if (!options.pictures) return;
  bool converted = false;
  if (IoStatus e = net.save_image(file, true, -1, &converted))
    note("picture " + file + " not made: " + e->message);
  else if (!converted)
    note("picture " + file + ".png not made: the converter failed; " + file + ".ppm is kept");
}

IoStatus append_log(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return IoError::os(errno);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) return IoError::os(ok ? errno : err);
  return std::nullopt;
}

std::string log_header(const TrainArgs& a, const Count& count, size_t epoch_size, size_t training_size) {
  std::string h;
  auto line = [&](const char* label, const std::string& value) { h += std::string(label) + value + "\n"; };
  line("N1\u00d7N2:           ", std::to_string(nnue::HIDDEN) + "\u00d7" + std::to_string(nnue::OUTPUTS));
  line("Input path:      ", a.inp_path);
  line("Input size:      ", std::to_string(count.lines));
  line("Epoch size:      ", std::to_string(epoch_size));
  line("Training size:   ", std::to_string(training_size));
  line("Batch size:      ", std::to_string(a.batch_size));
  line("Alpha:           ", shortest(a.alpha));
  line("Beta:            ", shortest(a.beta));
  line("Gamma:           ", shortest(a.gamma));
  line("1/Epsilon:       ", shortest(a.recip_epsilon));
  line("Thread count:    ", std::to_string(a.num_threads));
  line("RNG seed:        ", std::to_string(a.rng_seed));
  line("Epochs:          ", std::to_string(a.num_epochs));
  return h;
}

// ---- checks

size_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? size_t(pages) * size_t(size) : SIZE_MAX;
}

IoStatus check_args(const TrainArgs& a) {
  if (a.num_epochs < 3) return IoError::other("insufficient number of epochs");
  if (a.num_threads == 0) return IoError::other("thread count must be at least 1");
  if (a.num_threads > MAX_THREADS)
    return IoError::other("thread count must be at most " + std::to_string(MAX_THREADS));
  if (a.batch_size == 0) return IoError::other("batch size must be at least 1");
  if (a.batch_size % a.num_threads != 0)
    return IoError::other("batch size must be a multiple of the thread count");
  const float values[] = {a.alpha, a.beta, a.gamma, a.recip_epsilon};
  for (float v : values)
    if (!std::isfinite(v)) return IoError::other("learning rate, beta, gamma and 1/epsilon must be finite");
  if (!(a.recip_epsilon > 0.0f)) return IoError::other("1/epsilon must be positive");
  return std::nullopt;
}

// The records and the networks of a run must fit the machine's memory.
IoStatus check_memory(size_t epoch_size, size_t threads) {
  const size_t mib = size_t(1) << 20;
  const size_t need = epoch_size * sizeof(MiniState) + threads * sizeof(Worker) + sizeof(TrainingNetwork) +
                      sizeof(nnue::Network);
  const size_t have = physical_memory();
  if (need > have)
    return IoError::other("training needs " + std::to_string(need / mib) + " MiB, more than the machine's " +
                          std::to_string(have / mib) + " MiB");
  return std::nullopt;
}

}  // namespace

size_t max_threads() {
  const size_t by_memory = physical_memory() / 2 / sizeof(Worker);
  return std::clamp<size_t>(by_memory, 1, MAX_THREADS);
}

void set_leak(size_t batch_num, size_t batches_per_epoch, size_t num_epochs) {
  const size_t last_batch = (num_epochs - 1) * batches_per_epoch - 1;
  if (batch_num > last_batch) {
    store_relu_params(0.0f);
    return;
  }
  const float progress = float(batch_num) / float(last_batch);
  store_relu_params(1.0f / std::exp2(progress * 12.0f + 4.0f));
}

namespace {

// One run's fixed quantities and carried state.
struct Run {
  Run(const TrainArgs& a, const TrainOptions& o) : args(a), options(o) {}
  const TrainArgs& args;
  const TrainOptions& options;
  Count count;
  size_t epoch_size = 0, batches_per_epoch = 0, training_size = 0;
  float epsilon = 0;
  std::string log_path;
  LineReader reader;
  std::unique_ptr<TrainingNetwork> network;
  std::unique_ptr<nnue::Network> prev;
  size_t batch_num = 0;
  double ewma_flips = 0, seconds = 0, combine_seconds = 0;
};

// The moments batch batch_num seeds: a refinement seeds all of them at its
// first batch; a fresh run the common ones first, then hidden neuron n at
// batch n, as the neuron grows in.
Seeding seeding_of(const Run& run) {
  Seeding s;
  s.common = run.batch_num == 0;
  if (run.args.finetune)
    s.every = run.batch_num == 0;
  else if (run.batch_num < nnue::HIDDEN)
    s.neuron = int(run.batch_num);
  return s;
}

// Statistics, progress line and early pictures of the batch just done.
void after_batch(Run& run, size_t epoch, size_t flips, size_t num_processed) {
  const double frac_flips = double(flips) / double(FIRST_LAYER_VALUES);
  run.ewma_flips = 0.125 * frac_flips + 0.875 * run.ewma_flips;
  const float done = 100.0f * float(num_processed) / float(run.training_size);
  std::fputs(format("%3zu    %5.2f%%   %5.3f %5.2f%s\r", epoch, double(done), frac_flips,
                    double(-std::log2(run.args.alpha)), EL)
                 .c_str(),
             stderr);
  if (run.batch_num <= 2111 && run.batch_num % 64 == 0)
    picture(run.network->params, run.options.inter_prefix + format("%02zu", run.batch_num / 64), run.options);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The batches of an epoch. The driver's statistics of a batch overlap the
// workers' next one; they read only what the workers do not write.
void run_batches(Run& run, size_t epoch, Crew& crew) {
  const TrainArgs& a = run.args;
  const auto start = std::chrono::steady_clock::now();
  size_t num_processed = 0;
  std::optional<size_t> pending_flips;
  for (size_t b = 0; b <= run.batches_per_epoch; b++) {
    if (b < run.batches_per_epoch) {
      CONTROL.batch_start = b * a.batch_size;
      crew.release(Phase::Train);
    }
    if (pending_flips) after_batch(run, epoch, *pending_flips, num_processed);
    if (b == run.batches_per_epoch) break;
    crew.wait();
    CONTROL.seeding = seeding_of(run);
    const auto combine = std::chrono::steady_clock::now();
    crew.run(Phase::Combine);
    run.combine_seconds += seconds_since(combine);
    size_t flips = 0;
    for (const auto& w : WORKER_NETWORKS) flips += w->flips;
    run.batch_num++;
    // A fresh run grows the hidden layer by one neuron per batch.
    if (!a.finetune && run.batch_num < nnue::HIDDEN) run.network->params.perturb_fst_snd(run.batch_num);
    transpose_heads(run.network->params, run.network->heads);
    set_leak(run.batch_num, run.batches_per_epoch, a.num_epochs);
    num_processed += a.batch_size;
    pending_flips = flips;
  }
  run.seconds += seconds_since(start);
}

IoStatus run_epoch(Run& run, size_t epoch) {
  const TrainArgs& a = run.args;
  // Training set: loaded when first needed or when the file is larger
  // than an epoch, else reshuffled where it is trained.
  if (epoch == 0 || run.epoch_size != run.count.usable) {
    std::fprintf(stderr, "  Loading...%s\r", EL);
    if (IoStatus e = load_records(run.reader, run.epoch_size, TRAINING_SET)) return e;
    std::fprintf(stderr, "  Permuting...%s\r", EL);
    shuffle(TRAINING_SET, run.epoch_size);
  } else {
    std::fprintf(stderr, "  Permuting...%s\r", EL);
    shuffle(TRAINING_SET, run.training_size);
  }
  // Workers.
  WORKER_NETWORKS.clear();
  for (size_t id = 0; id < a.num_threads; id++) {
    WORKER_NETWORKS.push_back(std::make_unique<Worker>());
    zero(WORKER_NETWORKS.back()->grad);
  }
  set_leak(run.batch_num, run.batches_per_epoch, a.num_epochs);
  CONTROL.net = run.network.get();
  transpose_heads(run.network->params, run.network->heads);
  CONTROL.heads = &run.network->heads;
  CONTROL.prev = run.prev.get();
  CONTROL.per_thread = a.batch_size / a.num_threads;
  CONTROL.threads = a.num_threads;
  CONTROL.scale = 1.0f / float(a.batch_size);
  CONTROL.alpha = a.alpha, CONTROL.beta = a.beta, CONTROL.gamma = a.gamma, CONTROL.epsilon = run.epsilon;
  {
    Crew crew;
    if (IoStatus e = crew.start(a.num_threads)) return e;
    std::fprintf(stderr, "\r%3zu     0.00%%%s\r", epoch, EL);
    run_batches(run, epoch, crew);
  }
  // Epoch error, checkpoint, picture, lines.
  double total = 0.0;
  for (const auto& w : WORKER_NETWORKS) total += w->total_error;
  const double training_error = total / double(run.training_size);
  // A run that has diverged ends here, before its checkpoint: its weights
  // are of no use, and the checkpoints of the epochs before stay.
  if (!std::isfinite(training_error))
    return IoError::other(format("epoch %zu: the training error is not finite (%f): the run has diverged",
                                 epoch, training_error));
  const std::string stem = a.out_prefix + format("epoch-%03zu", epoch);
  if (IoStatus e = run.network->params.save(stem + ".nnue")) return e;
  picture(run.network->params, stem, run.options);
  std::fputs(format("%3zu    %8.6f %5.3f%s\n", epoch, training_error, run.ewma_flips, EL).c_str(), stderr);
  return append_log(run.log_path, format("%3zu, %8.6f, %8.6f\n", epoch, training_error, run.ewma_flips));
}

}  // namespace

TrainResult train_nnue(const TrainArgs& a, const TrainOptions& options) {
  TrainResult result;
  auto fail = [&](IoError e) {
    result.error = std::move(e);
    return std::move(result);
  };
  // Refusals, then the file's size in lines and in usable records.
  if (IoStatus e = check_args(a)) return fail(*e);
  std::fprintf(stderr, "  Preparing...%s\r", EL);
  Run run(a, options);
  if (IoStatus e = count_lines(a.inp_path, run.count)) return fail(*e);
  if (run.count.usable == 0) return fail(invalid("training file " + a.inp_path + " holds no usable record"));
  if (run.count.usable < a.batch_size)
    return fail(invalid("training file " + a.inp_path + " holds " + std::to_string(run.count.usable) +
                        " usable records, fewer than one batch of " + std::to_string(a.batch_size)));
  run.epoch_size = std::min(run.count.usable, MAX_EPOCH_SIZE);
  run.batches_per_epoch = run.epoch_size / a.batch_size;
  run.training_size = run.batches_per_epoch * a.batch_size;
  run.epsilon = 1.0f / a.recip_epsilon;
  if (IoStatus e = check_memory(run.epoch_size, a.num_threads)) return fail(*e);
  // Log header.
  run.log_path = a.out_prefix + "history";
  if (IoStatus e = append_log(run.log_path, log_header(a, run.count, run.epoch_size, run.training_size)))
    return fail(*e);
  // Generator, reader, starting network.
  rand::init_rand(a.rng_seed);
  if (IoStatus e = run.reader.file.open(a.inp_path, LOAD_BUFFER)) return fail(*e);
  run.network = TrainingNetwork::zero();
  run.prev = std::make_unique<nnue::Network>();
  zero(*run.prev);
  if (a.finetune) {
    run.network->params = nnue::NETWORK;
  } else {
    run.network->params.perturb_thd();
    run.network->params.perturb_fst_snd(0);
  }
  // First picture, start table.
  picture(run.network->params, options.inter_prefix + "00", options);
  const std::string rule(27, '-');
  std::fputs(
      (rule + "\n" + format("Input size:      %10zu\n", run.count.lines) +
       format("Epoch size:      %10zu\n", run.epoch_size) +
       format("Training size:   %10zu\n", run.training_size) +
       format("Batch per epoch: %10zu\n", run.batches_per_epoch) + rule + "\nEpoch  Training\n" + rule + "\n")
          .c_str(),
      stderr);
  if (IoStatus e = append_log(run.log_path, std::string(25, '-') + "\n Ep  Training\n")) return fail(*e);
  // Epochs.
  const size_t epochs = std::min(a.num_epochs, options.epoch_limit);
  for (size_t epoch = 0; epoch < epochs; epoch++)
    if (IoStatus e = run_epoch(run, epoch)) return fail(*e);
  result.network = std::move(run.network);
  result.records_per_second = run.seconds > 0 ? double(run.training_size) * double(epochs) / run.seconds : 0;
  result.combine_share = run.seconds > 0 ? run.combine_seconds / run.seconds : 0;
  return result;
}

}  // namespace corvane::training
