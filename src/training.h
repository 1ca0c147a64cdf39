#pragma once
// Value-network training: the model (forward pass, loss, gradients,
// optimiser steps) and the trainer that drives it over a training file.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nnue.h"
#include "state.h"
#include "util.h"

namespace corvane::training {

// ---- activation

// Bit patterns of the activation's slope outside [0, 1] and of 1 - LEAK.
// Written by the trainer only between batches, while no worker computes.
inline std::atomic<uint32_t> LEAK{0};
inline std::atomic<uint32_t> OFS{0x3f800000};  // 1.0f

// min(max(x, leak x), leak x + ofs): leaky, clipped at 1; clamp(x, 0, 1) at
// leak 0, the engine's activation.
inline float relu(float leak, float ofs, float x) {
  const float lx = leak * x;
  const float lo = x > lx ? x : lx;
  const float hi = lx + ofs;
  return lo < hi ? lo : hi;
}
inline float d_relu(float leak, float x) { return x < 0.0f || x > 1.0f ? leak : 1.0f; }

inline std::pair<float, float> load_relu_params() {
  return {std::bit_cast<float>(LEAK.load(std::memory_order_relaxed)),
          std::bit_cast<float>(OFS.load(std::memory_order_relaxed))};
}
// LEAK := leak and OFS := 1 - leak.
void store_relu_params(float leak);

// ---- model

// Largest number of feature rows a record sets per side (32 slots, 2 extras).
inline constexpr size_t MAX_FEATURES = 34;

// Per-record values of the forward pass that the backward pass reads. The
// inputs are kept as the list of rows set to 1 (each row once) instead of
// 2 x 384 floats: the backward pass visits only those rows.
struct alignas(32) Scratch {
  float s1[2][nnue::HIDDEN];  // first-layer sums: [0] side to move's, [1] waiting side's
  float a1[2][nnue::HIDDEN];  // their activations
  float d1[2][nnue::HIDDEN];  // the activation's slope at s1
  float dE_ds1[2][nnue::HIDDEN];
  float s2[nnue::OUTPUTS], a2[nnue::OUTPUTS], dE_ds2[nnue::OUTPUTS];
  float s3, dE_ds3;
  uint16_t rows[2][MAX_FEATURES];  // [side] rows from the side to move's view
  size_t count[2];
  uint64_t seen[2][nnue::ROWS / 64];
};

// The heads' second-layer weights with the output index innermost, so that
// the eight intermediate sums advance together, each term by term in order.
struct alignas(32) TransposedHeads {
  float w2[nnue::HEADS][2][nnue::HIDDEN][nnue::OUTPUTS];
};
void transpose_heads(const nnue::Network& params, TransposedHeads& out);

// Bodies and heads of a record, chosen as the engine chooses them.
struct Selection {
  size_t move_rdx, wait_rdx, hdx;
};
Selection select(const MiniState& mini);

// Forward pass of one record (heads: transpose_heads of params); returns the
// prediction in pawns for the side to move.
float forward(const nnue::Network& params, const TransposedHeads& heads, Scratch& s, const MiniState& mini,
              const Selection& sel);
// Adds the gradient of the record that forward left in s into grad.
void backward(const nnue::Network& params, nnue::Network& grad, Scratch& s, const Selection& sel,
              float dE_ds3);
// Forward, loss and backward for one record; target in pawns for the side to
// move. Returns the error harsh(prediction) - harsh(target).
float train_record(const nnue::Network& params, const TransposedHeads& heads, nnue::Network& grad, Scratch& s,
                   const MiniState& mini, float target);

// The flat view of a network-shaped array: five bodies of 196,864 values,
// then four heads of 4,113 (the heads' padding takes no part: it stays as it
// is in parameters and 0 in gradients and moments).
void flat_add(nnue::Network& a, const nnue::Network& b);
void flat_scale(nnue::Network& a, float scale);
void zero(nnue::Network& a);

// Parameters, the batch gradient and the optimiser's two moments, each with
// the shape of a network, plus one record's scratch. About 16 MB: heap only.
struct TrainingNetwork {
  nnue::Network params, g, m, v;
  Scratch scratch;
  TransposedHeads heads;

  static std::unique_ptr<TrainingNetwork> zero();
  std::unique_ptr<TrainingNetwork> clone() const;
  // One record on its own (the trainer's workers call train_record).
  float train(const MiniState& mini, float target) {
    transpose_heads(params, heads);
    return train_record(params, heads, g, scratch, mini, target);
  }
  void reset_gradient() { training::zero(g); }
  void add_gradient(const nnue::Network& other) { flat_add(g, other); }
  void scale_gradient(size_t batch_size);
  // m := g, v := g * g for the parameters of no hidden neuron (b2, w3, b3).
  void initialize_common_moments();
  // m := g, v := g * g for every parameter of hidden neuron n1.
  void initialize_moments(size_t n1);
  void update(float alpha, float beta, float gamma, float epsilon);
};

// First-layer gradient values whose sign bit differs between g and prev.
size_t num_flips(const nnue::Network& g, const nnue::NetworkBody* prev);
inline constexpr size_t FIRST_LAYER_VALUES = nnue::REGIONS * (2 * nnue::ROWS * nnue::HIDDEN + nnue::HIDDEN);

// Ranges [lo, hi) of the flat view, so that the trainer's workers can share
// the per-batch passes; each gives the values the whole pass gives.
inline constexpr size_t FLAT_VALUES =
    FIRST_LAYER_VALUES + nnue::HEADS * (2 * nnue::OUTPUTS * nnue::HIDDEN + 2 * nnue::OUTPUTS + 1);
// g := (0 + parts[0] + parts[1] + ...) * scale, summed in order.
void reduce_range(nnue::Network& g, const nnue::Network* const* parts, size_t count, float scale, size_t lo,
                  size_t hi);
// num_flips over the first-layer part of the range, then prev := g there.
size_t flip_range(const nnue::Network& g, nnue::Network& prev, size_t lo, size_t hi);
// Which moments a batch seeds (m := g, v := g * g) before its update.
struct Seeding {
  bool common = false;  // b2, w3, b3 of every head
  bool every = false;   // every parameter
  int neuron = -1;      // the parameters of this hidden neuron, if >= 0
};
void seed_range(TrainingNetwork& t, const Seeding& seeding, size_t lo, size_t hi);
void zero_range(nnue::Network& a, size_t lo, size_t hi);
void update_range(TrainingNetwork& t, float alpha, float beta, float gamma, float epsilon, size_t lo,
                  size_t hi);

// ---- trainer

struct TrainArgs {
  bool finetune = false;
  std::string inp_path, out_prefix;
  float alpha = 0.015625f, beta = 0.875f, gamma = 0.96875f, recip_epsilon = 4096.0f;
  size_t batch_size = 16384, num_epochs = 32, num_threads = 1;
  uint64_t rng_seed = 0;
};

// What tooling may change about a run without changing its results.
struct TrainOptions {
  std::string inter_prefix = "/tmp/inter-";  // intermediate pictures
  bool pictures = true;
  size_t epoch_limit = SIZE_MAX;  // stop after this many epochs of the schedule
};

// Largest worker count accepted (each worker holds a network-sized gradient).
inline constexpr size_t MAX_THREADS = 256;
// MAX_THREADS, or fewer where the workers would take more than half of the
// machine's memory; at least 1.
size_t max_threads();

// Slope for batch batch_num of a run: 2^-4 falling to 2^-16 at the last
// batch of the second-to-last epoch, 0 for the whole last epoch.
void set_leak(size_t batch_num, size_t batches_per_epoch, size_t num_epochs);

struct TrainResult {
  std::unique_ptr<TrainingNetwork> network;
  IoStatus error;
  double records_per_second = 0;  // over the trained batches
  double combine_share = 0;       // of their time, in the per-batch combined pass
};
TrainResult train_nnue(const TrainArgs& args, const TrainOptions& options = {});

}  // namespace corvane::training
