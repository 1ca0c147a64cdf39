#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "import.h"
#include "piece.h"
#include "util.h"

namespace corvane {
struct State;
}

namespace corvane::policy {

inline constexpr size_t SQUARES = 64;
inline constexpr size_t KERNEL = 40;        // five rows of eight; lanes 5-7 of each row are zero
inline constexpr size_t INPUT_PLANES = 30;  // pieces 0-11, attacks 12-23, x-rays 24-29
inline constexpr size_t CHANNELS = 16;
inline constexpr size_t GLOBAL_INPUTS = 28;  // material 0-11, first-layer channel maxima 12-27
inline constexpr size_t GATES = 34;          // attack and x-ray planes 0-17, first-layer channels 18-33
inline constexpr size_t TOWERS = 8;
inline constexpr size_t TOWER_INPUTS = 46;  // 12 piece planes, 18 gated attack planes, 16 gated channels
inline constexpr size_t POOLED = TOWERS * CHANNELS;
inline constexpr size_t HEADS = 7;  // destination by moving kind 0-5, source 6
inline constexpr size_t IMAGE_BYTES = 2169856;
inline constexpr size_t PADDED = 152;  // a padded plane (see conv.h)

struct LoadResult;
struct PolicyBuffer;
struct Activations;

// The convolutional move-policy network. Its memory image is the weight-file
// content (little-endian binary32), so the members are declared in file
// order. Squares are in the side-to-move frame; every [40] is a 5 x 5 kernel,
// element 8 dy + dx, whose lanes dx = 5..7 stay 0.0 (the forward kernel
// multiplies them with real input). 2 MB: never on the stack.
struct alignas(32) PolicyNetwork {
  float w3[TOWERS][CHANNELS][CHANNELS][KERNEL];  // second convolution of each tower
  float w4[TOWERS][CHANNELS][CHANNELS][KERNEL];  // third convolution
  float gw5[HEADS][POOLED][POOLED];              // head gates from the pooled tower channels
  float b2[TOWERS][CHANNELS][SQUARES];
  float b3[TOWERS][CHANNELS][SQUARES];
  float b4[TOWERS][CHANNELS][SQUARES];
  float w2[TOWERS][CHANNELS][TOWER_INPUTS][KERNEL];  // first convolution
  float cb1[CHANNELS][SQUARES];
  float gb5[HEADS][POOLED];
  float b5[HEADS][SQUARES];           // output biases
  float cw1[CHANNELS][INPUT_PLANES];  // first layer, 1 x 1
  float gw1[GATES][GLOBAL_INPUTS];
  float gb1[GATES];
  float pad[6];  // part of the image: kept from a loaded file, written back

  uint64_t checksum() const;
  // All parameters and the padding 0.0.
  void reset();
  // Element-wise over the whole image, padding included (the trainer's
  // gradients and moments share the layout).
  void scale(float x);
  void add(const PolicyNetwork& rhs);
  void add_scaled(const PolicyNetwork& rhs, float x);
  void add_square_scaled(const PolicyNetwork& rhs, float x);
  // The Adam step: self -= x * means / (sqrt(vars) + 2^-20).
  void update(const PolicyNetwork& means, const PolicyNetwork& vars, float x);
  // Random weights from the process-wide generator in a fixed order; biases,
  // gw1 rows 16-33 and kernel lanes 5-7 are left as they are.
  void perturb();
  // Reads a policy weight file ("CORV", image, checksum) and refuses weights
  // that are not finite or kernels whose lanes 5-7 are not zero.
  static LoadResult load(const std::string& path);
  // Replaces path whole, as every weight file (nnue::write_framed).
  IoStatus save(const std::string& path) const;
  // Why the forward pass cannot use these weights (one that is not finite,
  // a kernel lane 5-7 that is not zero), or nullptr when it can.
  const char* defect() const;

  // The forward pass on `state` into buf.out (every element overwritten).
  // Uses about 350 KB of stack.
  void initialize(const State& state, PolicyBuffer& buf) const;
  // Predicted loss of a move of `kind` from src to dst, squares in the
  // side-to-move frame (XOR 56 with Black to move); lower is better.
  float evaluate(const PolicyBuffer& buf, Kind kind, unsigned src, unsigned dst) const;
  // Layers after the inputs: x.inp and x.gi1[0..11] are filled (fill_inputs);
  // writes every other array of x. forward_reference computes the same bits
  // in scalar lanes.
  void forward(Activations& x) const;
  void forward_reference(Activations& x) const;

  // Picture of layer 1 (cw1), 2 (w2), 3 (w3) or 4 (w4): one 5 x 5 tile per
  // kernel (16 t + q down, input plane across), written to path + ".ppm" and
  // converted to path + ".png".
  IoStatus save_image(const std::string& path, unsigned layer) const;
  // Element 8 y + x of the tile in tile row `row`, tile column `col` of a
  // layer's picture; layer 1 tiles hold one weight throughout.
  float read(unsigned layer, size_t row, size_t col, size_t elem) const;
};

static_assert(offsetof(PolicyNetwork, w3) == 0);
static_assert(offsetof(PolicyNetwork, w4) == 327680);
static_assert(offsetof(PolicyNetwork, gw5) == 655360);
static_assert(offsetof(PolicyNetwork, b2) == 1114112);
static_assert(offsetof(PolicyNetwork, b3) == 1146880);
static_assert(offsetof(PolicyNetwork, b4) == 1179648);
static_assert(offsetof(PolicyNetwork, w2) == 1212416);
static_assert(offsetof(PolicyNetwork, cb1) == 2154496);
static_assert(offsetof(PolicyNetwork, gb5) == 2158592);
static_assert(offsetof(PolicyNetwork, b5) == 2162176);
static_assert(offsetof(PolicyNetwork, cw1) == 2163968);
static_assert(offsetof(PolicyNetwork, gw1) == 2165888);
static_assert(offsetof(PolicyNetwork, gb1) == 2169696);
static_assert(offsetof(PolicyNetwork, pad) == 2169832);
static_assert(sizeof(PolicyNetwork) == IMAGE_BYTES);

// The network's output for one position: planes 0-5 by the moving piece's
// kind and destination, plane 6 by the source square.
struct alignas(32) PolicyBuffer {
  float out[HEADS][SQUARES];

  static PolicyBuffer zero() { return PolicyBuffer{}; }
};

// Every array of one forward pass, kept for the training pass's backward
// step (channel, then square; padded planes as in conv.h). About 350 KB.
struct alignas(32) Activations {
  float inp[INPUT_PLANES][SQUARES];
  float gi1[GLOBAL_INPUTS];
  float cs1[CHANNELS][SQUARES], ca1[CHANNELS][SQUARES];
  float gs1[GATES], ga1[GATES];
  float a1[TOWER_INPUTS][PADDED];
  float s2[TOWERS][CHANNELS][SQUARES], s3[TOWERS][CHANNELS][SQUARES], s4[TOWERS][CHANNELS][SQUARES];
  float a2[TOWERS][CHANNELS][PADDED], a3[TOWERS][CHANNELS][PADDED];
  float a4[TOWERS][CHANNELS][SQUARES];  // read as POOLED planes, 16 t + n
  float gi5[POOLED];
  float gs5[HEADS][POOLED], ga5[HEADS][POOLED];
  float out[HEADS][SQUARES];
};

// The network's inputs from piece boards in the side-to-move frame: boards
// 0-5 the mover's King..Pawn, 6-11 the opponent's. Fills x.inp (pieces,
// attack counts, slider x-ray counts) and the material inputs x.gi1[0..11].
void fill_inputs(const uint64_t (&boards)[12], Activations& x);
// The boards of `state` in its side-to-move frame.
void frame_boards(const State& state, uint64_t (&boards)[12]);

// Result of PolicyNetwork::load: exactly one of network and error is set.
struct LoadResult {
  std::unique_ptr<PolicyNetwork> network;
  std::optional<IoError> error;
};

// The pictures' diverging scale: light blue (0) through near-black (128) to
// light red (256).
extern const std::array<std::array<uint8_t, 3>, 257> PALETTE;
// The palette entry of a weight: 256 / (1 + 3^-w), rounded; NaN draws as 0.
size_t palette_index(float w);

// A fresh copy of the built-in network.
std::unique_ptr<PolicyNetwork> built_in();

// ---- training (policy_train.cpp, policy_trainer.cpp)

// Gradients of one training pass, each shaped as the array of Activations
// it belongs to (dE_dx for x). Padded planes keep what reached the ring.
struct alignas(32) Gradients {
  float out[HEADS][SQUARES];
  float a4[TOWERS][CHANNELS][SQUARES];  // read as POOLED planes
  float ga5[POOLED], gs5[POOLED], gi5[POOLED];
  float s4[TOWERS][CHANNELS][SQUARES], s3[TOWERS][CHANNELS][SQUARES], s2[TOWERS][CHANNELS][SQUARES];
  float a3[TOWERS][CHANNELS][PADDED], a2[TOWERS][CHANNELS][PADDED];
  float a1[TOWER_INPUTS][PADDED];
  float ga1[GATES], gs1[GATES], gi1[GLOBAL_INPUTS];
  float ca1[CHANNELS][SQUARES], cs1[CHANNELS][SQUARES];
};

// A training pass's working arrays, 667,008 bytes: one per worker, on the
// heap, because sanitizer builds would overflow a 2 MiB thread stack.
struct PassScratch {
  Activations x;
  Gradients g;
};

// One training position: its record and its moves in DATASET_MOVES.
struct TrainPosition {
  MiniState record;
  uint32_t first_move;
  uint32_t num_moves;
};

// The loaded moves file: code (kind << 12 | src << 6 | dst, squares in the
// side-to-move frame) and the White-view score after each move. Read only
// while training passes run.
extern std::vector<TrainPosition> DATASET_POSNS;
extern std::vector<import::MoveToken> DATASET_MOVES;

// x / sqrt(3 + k x^2), k = 16 below zero and 1 above: the error scale.
float compress(float x);
float d_compress(float x);

// One position's training pass: the forward pass of `initialize` from the
// record, then the gradient of half the summed squared error of its moves
// DATASET_MOVES[moves_ofs ..] added into ds. Returns the summed squared
// error. ps is only read, so passes with distinct ds and scratch may run at
// once; scratch.x holds the forward pass afterwards.
double fwdback(const PolicyNetwork& ps, PolicyNetwork& ds, const MiniState& mini, uint32_t moves_ofs,
               uint32_t num_moves, PassScratch& scratch);

// The hand-over between the trainer and its workers. num_active counts the
// workers still busy with the batch; batch_seq counts the batches the
// trainer has released, so a worker that wakes for any other reason (a
// spurious wake-up, the count of the next batch) keeps waiting.
struct BatchGate {
  std::atomic<size_t> num_active{0};
  std::atomic<uint32_t> batch_seq{0};
  std::atomic<bool> stop{false};

  // The trainer, before spawning: `workers` busy, nothing released yet.
  void begin(size_t workers);
  // A worker has finished its share of a batch; the last one wakes the trainer.
  void finish();
  // The trainer waits until every worker has finished.
  void await_finished();
  // The trainer hands out the next batch to `workers` workers.
  void release(size_t workers);
  // A worker that finished batch b (0-based) waits for its release; false
  // when the trainer is stopping the workers instead.
  bool await_release(uint32_t b);
};

// Worker threads of one epoch: stopped and joined on every way out.
struct WorkerCrew {
  BatchGate& gate;
  std::vector<std::thread> threads;

  explicit WorkerCrew(BatchGate& g) : gate(g) {}
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;
  ~WorkerCrew() { stop(); }
  // Joins the workers, which have run out of batches.
  void join();
  // Releases workers still waiting with the stop flag, then joins them.
  void stop();
};

inline constexpr size_t WORKERS = 4;
extern PolicyNetwork PARAMS;
extern std::vector<PolicyNetwork> DERIVS;
extern std::atomic<uint32_t> NUM_MOVES[WORKERS];
extern BatchGate GATE;

// For tests: epochs to run (negative: for ever), where the checkpoints and
// pictures go ("/tmp/" for the command), and the first epoch's batch size
// (a multiple of 64; small runs under the thread sanitizer).
struct TrainLimits {
  int epochs = -1;
  std::string out = "/tmp/";
  size_t first_batch = 512;
};

// Trains a fresh network on a moves file, epoch after epoch, writing a
// checkpoint and kernel pictures per epoch. Returns only with an error, or
// when the epoch limit is reached.
IoStatus train_policy(const std::string& path, const TrainLimits& limits = {});

}  // namespace corvane::policy
