// The policy trainer: loads a moves file, then runs epochs of batches over
// four worker threads with an Adam step per batch, a checkpoint and kernel
// pictures per epoch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "policy.h"
#include "rand.h"

namespace corvane::policy {

// Trains the policy network by mini-batch gradient descent on positions that load_dataset reads
// into memory. In an epoch the positions are shuffled and worker threads run policy_worker, adding
// gradients into their own DERIVS entry while they share PARAMS for reading. The main thread waits
// at GATE until the workers have finished a batch, changes PARAMS in Trainer::step, then releases
// them into the next batch. This alternation is what keeps the plain globals free of concurrent
// writes, so code touching PARAMS or DERIVS must stay on its own side of the gate. After the last
// batch the threads are joined, the weights are saved and the batch size is adjusted.
PolicyNetwork PARAMS;
std::vector<PolicyNetwork> DERIVS;
std::atomic<uint32_t> NUM_MOVES[WORKERS];
BatchGate GATE;
// Entries refer to their moves by start index and count in DATASET_MOVES, so positions can be
// shuffled without moving the moves.
std::vector<TrainPosition> DATASET_POSNS;
std::vector<import::MoveToken> DATASET_MOVES;

// ---- the hand-over

void BatchGate::begin(size_t workers) {
  // Relaxed stores are enough because the threads start after this call. batch_seq must return to
  // 0 since policy_worker counts its batches from 0 in every epoch.
  num_active.store(workers, std::memory_order_relaxed);
  batch_seq.store(0, std::memory_order_relaxed);
  stop.store(false, std::memory_order_relaxed);
}

void BatchGate::finish() {
  // The release half publishes the worker's gradients and move count to the main thread's
  // acquiring load, which is why NUM_MOVES itself can be relaxed. Only the last worker to finish
  // wakes the main thread.
  if (num_active.fetch_sub(1, std::memory_order_acq_rel) == 1) num_active.notify_all();
}

void BatchGate::await_finished() {
  for (;;) {
    const size_t n = num_active.load(std::memory_order_acquire);
    if (n == 0) return;
    // The wait ends when the count is seen to differ from n, which need not mean zero, so the loop
    // loads it again.
    num_active.wait(n, std::memory_order_acquire);
  }
}

void BatchGate::release(size_t workers) {
  // The count must be reset before batch_seq is raised. In the other order a fast worker could
  // finish its next batch first, and this store would wipe out its decrement, leaving the main
  // thread waiting for a zero that never comes.
  num_active.store(workers, std::memory_order_relaxed);
  batch_seq.fetch_add(1, std::memory_order_release);
  batch_seq.notify_all();
}

bool BatchGate::await_release(uint32_t b) {
  for (;;) {
    if (stop.load(std::memory_order_acquire)) return false;
    const uint32_t seq = batch_seq.load(std::memory_order_acquire);
    // The sequence number counts releases, so a worker done with batch 0 passes once it reads 1. A
    // release that came before this call is therefore not missed.
    if (seq > b) return true;
    batch_seq.wait(seq, std::memory_order_acquire);
  }
}

void WorkerCrew::join() {
  for (std::thread& t : threads) t.join();
  // Leaves the crew empty, so a later stop() returns at once.
  threads.clear();
}

void WorkerCrew::stop() {
  if (threads.empty()) return;
  gate.stop.store(true, std::memory_order_release);
  // Sleeping workers wait for batch_seq to change, so the stop flag and a notification alone would
  // not get them out of the wait. A worker that read the flag just before it was set may run one
  // more batch, then sees it at its next await_release.
  gate.batch_seq.fetch_add(1, std::memory_order_release);
  gate.batch_seq.notify_all();
  join();
}

namespace {

using import::line_error;

// ---- loading

// The longest line a position's moves need.
constexpr size_t LINE_LIMIT = import::MAX_MOVES_LINE_BYTES;
constexpr size_t MOVE_PIECE = 6;

void eprint(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The line's pieces between ASCII white space.
void split(std::string_view line, std::vector<std::string_view>& pieces) {
  pieces.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) i++;
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) i++;
    // Trailing white space leaves start equal to i, so no empty piece is stored. The pieces are
    // views into the line and hold only while it stays unchanged.
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
}

// One line: the record, then a six-character piece per move (score bits
// 0-5, 6-11, 12-15, then kind, source and destination).
IoStatus parse_line(const std::string& line, size_t number, std::vector<std::string_view>& pieces) {
  split(line, pieces);
  if (pieces.empty()) return line_error(number, "empty line");
  if (pieces[0].size() != import::RECORD_CHARS) return line_error(number, "incomplete: " + line);
  Result<MiniState> record = MiniState::from_quick(pieces[0]);
  if (!record) return line_error(number, record.error);
  // Taken before the moves are appended, so it is the index of this position's first move. A
  // failure further down leaves moves without a position, but it also ends the load, and
  // load_dataset clears both vectors when it starts.
  const uint32_t first = uint32_t(DATASET_MOVES.size());
  for (size_t i = 1; i < pieces.size(); i++) {
    if (pieces[i].size() != MOVE_PIECE) return line_error(number, "incomplete: " + line);
    const std::optional<int16_t> score = import::decode_score(pieces[i].substr(0, 3));
    if (!score) return line_error(number, "assertion failed: u0 < 64 && u1 < 64 && u2 < 16");
    const std::optional<uint16_t> code = import::decode_code(pieces[i].substr(3, 3));
    if (!code) return line_error(number, "assertion failed: k < 6 && s < 64 && d < 64");
    DATASET_MOVES.push_back({*code, *score});
  }
  // Guarantees at least one move per position, so the division by the batch's move count in
  // Trainer::step cannot be by zero.
  if (pieces.size() == 1) return line_error(number, "empty move list: " + line);
  DATASET_POSNS.push_back({record.value, first, uint32_t(pieces.size() - 1)});
  return {};
}

IoStatus load_dataset(const std::string& path) {
  DATASET_POSNS.clear();
  DATASET_MOVES.clear();
  import::BufferedFile file;
  if (IoStatus e = file.open(path)) return e;
  eprint("Loading...\x1b[K\r");
  std::string line;
  std::vector<std::string_view> pieces;
  for (size_t number = 1;; number++) {
    size_t total = 0;
    bool ended = false;
    if (IoStatus e = file.read_line(line, LINE_LIMIT, total, ended)) return e;
    if (total == 0) return {};
    switch (import::line_end(line, total, ended, import::FileMode::Moves)) {
      case import::LineEnd::CarriageReturn: return import::carriage_return(number, total);
      // An unfinished last line is noted and dropped, and the load still succeeds with the
      // positions read before it.
      case import::LineEnd::Unfinished: import::note_unfinished(path, number, total); return {};
      case import::LineEnd::Unended:
      case import::LineEnd::Line: break;
    }
    if (total > LINE_LIMIT)
      return line_error(number,
                        "line of " + std::to_string(total) + " bytes, longer than any position needs");
    if (!import::valid_utf8(line)) return import::invalid_utf8(number);
    if (IoStatus e = parse_line(line, number, pieces)) return e;
  }
}

// ---- one epoch

void shuffle(std::vector<TrainPosition>& v) {
  const size_t n = v.size();
  // Fisher-Yates: position i is swapped with one from i to n - 1, itself included. At the last i
  // the modulus is 1, never 0.
  for (size_t i = 0; i < n; i++) std::swap(v[i], v[i + rand::next_u32() % (n - i)]);
}

// Batch b is the block of batch_size shuffled positions from b * batch_size,
// dealt to the workers by index modulo 4.
double policy_worker(size_t id, size_t batch_per_epoch, size_t batch_size_per_thread, PassScratch& scratch) {
  double error = 0.0;
  for (size_t b = 0; b < batch_per_epoch; b++) {
    PolicyNetwork& d = DERIVS[id];
    // Runs after the release, so Trainer::step must have summed the previous gradients before it
    // opens the gate.
    d.reset();
    uint32_t moves = 0;
    for (size_t j = 0; j < batch_size_per_thread; j++) {
      // With 128 positions per worker, worker 1 starts batch 2 at 1 + 4 * 256 = 1025, the second
      // position of the block that begins at 1024.
      const TrainPosition& p = DATASET_POSNS[id + WORKERS * (b * batch_size_per_thread + j)];
      error += fwdback(PARAMS, d, p.record, p.first_move, p.num_moves, scratch);
      moves += p.num_moves;
    }
    NUM_MOVES[id].store(moves, std::memory_order_relaxed);
    GATE.finish();
    if (!GATE.await_release(uint32_t(b))) break;
  }
  return error;
}

// Fixed notation, right-aligned; NaN and infinities as the words "NaN",
// "inf" and "-inf" (an epoch without batches has a NaN error).
std::string fixed(double v, int width, int decimals) {
  char buf[64];
  if (std::isnan(v))
    std::snprintf(buf, sizeof buf, "%*s", width, "NaN");
  else if (std::isinf(v))
    std::snprintf(buf, sizeof buf, "%*s", width, v > 0 ? "inf" : "-inf");
  else
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  return buf;
}

// Fraction of the elements non-zero in both gradients whose signs differ.
double sign_flips(const PolicyNetwork& a, const PolicyNetwork& b) {
  // Walks the network as a flat array, which requires PolicyNetwork to consist of floats and
  // nothing else.
  const float* x = reinterpret_cast<const float*>(&a);
  const float* y = reinterpret_cast<const float*>(&b);
  size_t both = 0, differ = 0;
  for (size_t i = 0; i < sizeof(PolicyNetwork) / sizeof(float); i++) {
    if (x[i] == 0.0f || y[i] == 0.0f) continue;
    both++;
    differ += std::signbit(x[i]) != std::signbit(y[i]);
  }
  return both == 0 ? 0.0 : double(differ) / double(both);
}

std::string epoch_digits(int epoch) {
  char buf[16];
  // Pads to three digits and grows beyond them: 7 gives "007" and 1000 gives "1000".
  std::snprintf(buf, sizeof buf, "%03d", epoch);
  return buf;
}

// The kernel pictures of layers 1-4 beside the checkpoint.
IoStatus save_pictures(const std::string& out, const std::string& digits) {
  for (unsigned layer = 1; layer <= 4; layer++) {
    // The prefix is joined without a separator, so "run/" with layer 2 and epoch 7 gives
    // "run/2-epoch-007".
    if (IoStatus e = PARAMS.save_image(out + std::to_string(layer) + "-epoch-" + digits, layer)) return e;
  }
  return {};
}

constexpr float BETA1 = 0.875f, BETA2 = 0.998046875f;  // 1 - 2^-9
constexpr int WARM_UP = 2048;                          // batches
constexpr size_t BATCH_START = 512, BATCH_STEP = 64, BATCH_MAX = 2048;
constexpr double FLIP_LIMIT = 0.666666666666666;
// The average starts at 0 and moves slowly: even if all signs flipped in every batch, it would
// need about 1125 batches to pass FLIP_LIMIT.
constexpr double FLIP_WEIGHT = 0.0009765625;  // 2^-10

struct Trainer {
  std::unique_ptr<PolicyNetwork> ds{new PolicyNetwork()}, ms{new PolicyNetwork()}, vs{new PolicyNetwork()},
      prev_ds{new PolicyNetwork()};
  std::unique_ptr<PassScratch> scratch[WORKERS];
  int cmpltd_batches = 0;
  double ewma_flip = 0.0;
  size_t batch_size = BATCH_START;
  float decay_alpha = 0x1p-11f;

  // Sums the workers' gradients and takes one Adam step; returns the moves.
  uint32_t step() {
    ds->reset();
    uint32_t num_moves = 0;
    for (size_t id = 0; id < WORKERS; id++) {
      ds->add(DERIVS[id]);
      num_moves += NUM_MOVES[id].load(std::memory_order_relaxed);
    }
    // Turns the sum into a mean per move, so positions with more moves weigh more.
    ds->scale(1.0f / float(num_moves));
    // Moments with their bias corrected in place.
    const float t = float(cmpltd_batches);
    const float bx0 = std::pow(BETA1, t), bx1 = bx0 * BETA1;
    // ms holds the already corrected moment, so c_bias first undoes the old correction, 1 -
    // BETA1^t, and d_bias applies the new one, 1 - BETA1^(t+1). At t = 0, c_bias is 0 and d_bias
    // is 8, so ms becomes exactly the gradient, since 0.125 * 8 = 1.
    float d_bias = 1.0f / (1.0f - bx1), c_bias = (1.0f - bx0) * d_bias;
    ms->scale(c_bias * BETA1);
    ms->add_scaled(*ds, 0.125f * d_bias);
    const float gx0 = std::pow(BETA2, t), gx1 = gx0 * BETA2;
    d_bias = 1.0f / (1.0f - gx1);
    c_bias = (1.0f - gx0) * d_bias;
    vs->scale(c_bias * BETA2);
    vs->add_square_scaled(*ds, 0.001953125f * d_bias);
    // The rate warms up over the first 2048 steps; the first changes nothing.
    float adj_alpha = decay_alpha;
    if (cmpltd_batches < WARM_UP) {
      const float u = t * 0x1p-11f;
      // Halfway, at step 1024, u is 0.5 and the factor is 0.5 * 2^-2 = 0.125. The factor tends to
      // 1 at step 2048, so the rate does not jump when the warm-up ends.
      adj_alpha = decay_alpha * u * std::exp2(4.0f * (u - 1.0f));
    }
    PARAMS.update(*ms, *vs, adj_alpha);
    return num_moves;
  }

  IoStatus epoch(int epoch, const std::string& out);
};

IoStatus Trainer::epoch(int epoch, const std::string& out) {
  eprint("Permuting...\x1b[K\r");
  shuffle(DATASET_POSNS);
  const size_t batch_size_per_thread = batch_size / WORKERS;
  // Left-over positions are skipped for this epoch, and the next shuffle picks different ones. If
  // the result is 0 the workers return at once and the batch loop does not run.
  const size_t batch_per_epoch = DATASET_POSNS.size() / batch_size;
  double total_error = 0.0;
  uint64_t moves_per_epoch = 0;
  {
    WorkerCrew crew(GATE);
    double results[WORKERS] = {};
    GATE.begin(WORKERS);
    try {
      crew.threads.reserve(WORKERS);
      for (size_t id = 0; id < WORKERS; id++)
        crew.threads.emplace_back([&, id] {
          results[id] = policy_worker(id, batch_per_epoch, batch_size_per_thread, *scratch[id]);
        });
    } catch (const std::system_error& e) {
      return IoError::os(e.code().value());  // the crew stops and joins the others
    }
    for (size_t batch_num = 0; batch_num < batch_per_epoch; batch_num++) {
      GATE.await_finished();
      const uint32_t num_moves = step();
      moves_per_epoch += num_moves;
      // From here the workers read PARAMS and overwrite DERIVS again. The statistics below use
      // only ds and prev_ds, which belong to the main thread, so they can overlap with the next
      // batch. The release after the last batch lets the workers leave their loop.
      GATE.release(WORKERS);
      ewma_flip = ewma_flip * (1.0 - FLIP_WEIGHT) + sign_flips(*ds, *prev_ds) * FLIP_WEIGHT;
      std::memcpy(static_cast<void*>(prev_ds.get()), ds.get(), sizeof(PolicyNetwork));
      const float progress = float(batch_num) * 100.0f / float(batch_per_epoch);
      char line[160];
      std::snprintf(line, sizeof line, "%3d  %s%%    %s  %5zu  %5zu  %5u\x1b[K\r", epoch,
                    fixed(progress, 5, 2).c_str(), fixed(ewma_flip, 5, 3).c_str(), batch_size,
                    batch_per_epoch, num_moves);
      eprint(line);
      cmpltd_batches++;
    }
    // The workers store their results as they return, so the errors can be summed only after the
    // join.
    crew.join();
    for (double r : results) total_error += r;
  }
  // Checkpoint and pictures; the fixed names are replaced, never followed.
  const std::string digits = epoch_digits(epoch);
  if (IoStatus e = PARAMS.save(out + "epoch-" + digits + ".zelm")) return e;
  if (IoStatus e = save_pictures(out, digits)) return e;
  const double training_error = total_error / double(moves_per_epoch);
  char line[160];
  std::snprintf(line, sizeof line, "%3d, %s, %s, %5zu, %5zu\x1b[K\r\n", epoch,
                fixed(training_error, 8, 6).c_str(), fixed(ewma_flip, 5, 3).c_str(), batch_size,
                batch_per_epoch);
  eprint(line);
  // Larger batches each epoch; back to the smallest at half the rate when
  // they grow too large or the gradient keeps turning.
  batch_size += BATCH_STEP;
  // From 512 the size reaches 2048 after 24 increases, and the next one, to 2112, resets it.
  // ewma_flip is carried over, so the rate is halved again if the next epoch also ends above the
  // limit.
  if (batch_size > BATCH_MAX || ewma_flip > FLIP_LIMIT) {
    batch_size = BATCH_START;
    decay_alpha *= 0.5f;
  }
  return {};
}

}  // namespace

IoStatus train_policy(const std::string& path, const TrainLimits& limits) {
  // 1. Random weights from seed 0; zero gradients and moments.
  rand::init_rand(0);
  PARAMS.reset();
  PARAMS.perturb();
  Trainer trainer;
  // Rounds down to a multiple of 64 with 64 as the minimum: 200 becomes 192 and 30 becomes 64.
  // Multiples of 64 also divide evenly among the four workers.
  trainer.batch_size = std::max<size_t>(limits.first_batch / BATCH_STEP * BATCH_STEP, BATCH_STEP);
  DERIVS.clear();
  DERIVS.resize(WORKERS);
  for (size_t id = 0; id < WORKERS; id++) {
    NUM_MOVES[id].store(0, std::memory_order_relaxed);
    trainer.scratch[id] = std::make_unique<PassScratch>();
  }
  // 2. The whole file in memory, then epochs for ever.
  if (IoStatus e = load_dataset(path)) return e;
  // Epochs without a batch would only write the same checkpoint for ever.
  if (DATASET_POSNS.size() < trainer.batch_size)
    return IoError{IoError::Kind::InvalidData, 0,
                   "training file " + path + " holds " + std::to_string(DATASET_POSNS.size()) +
                       " positions, fewer than one batch of " + std::to_string(trainer.batch_size)};
  // A negative epoch limit runs until an error occurs, while 0 returns after loading without
  // training.
  for (int epoch = 0; limits.epochs < 0 || epoch < limits.epochs; epoch++) {
    if (IoStatus e = trainer.epoch(epoch, limits.out)) return e;
  }
  return {};
}

}  // namespace corvane::policy
