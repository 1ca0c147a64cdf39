// The training model: forward pass, loss, backward pass and optimiser step.
// Built with -fno-math-errno so that the update's square roots vectorise
// (their arguments are never negative).
#include "training.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd.h"

namespace corvane::training {

namespace {

using nnue::HIDDEN;
using nnue::OUTPUTS;
using nnue::ROWS;

// The floats of one body in memory order: w1 as 2 sides of ROWS rows of HIDDEN values, then the
// HIDDEN biases b1. Flat indices elsewhere rely on this order.
constexpr size_t BODY_VALUES = 2 * ROWS * HIDDEN + HIDDEN;
constexpr size_t HEAD_VALUES = 2 * OUTPUTS * HIDDEN + 2 * OUTPUTS + 1;  // w2, w3, b2, b3
// Padding may only follow the last float, so a head can be walked as one run starting at
// w2[0][0][0].
static_assert(offsetof(nnue::NetworkHead, pad) == 4 * HEAD_VALUES);

// Slot 0 must stay the king, because select reads the king squares from there.
constexpr Kind SLOT_KIND[16] = {King, Queen, Rook, Rook, Bishop, Bishop, Knight, Knight,
                                Pawn, Pawn,  Pawn, Pawn, Pawn,   Pawn,   Pawn,   Pawn};

float* body_values(nnue::NetworkBody& b) { return &b.w1[0][0][0]; }
const float* body_values(const nnue::NetworkBody& b) { return &b.w1[0][0][0]; }
float* head_values(nnue::NetworkHead& h) { return &h.w2[0][0][0]; }
const float* head_values(const nnue::NetworkHead& h) { return &h.w2[0][0][0]; }

// Calls f(a, b, n) on each flat segment (five bodies, then four heads).
template <class A, class B, class F>
void each_segment(A& a, B& b, F f) {
  // Only real values are visited; the padding behind each head is left alone.
  for (size_t r = 0; r < nnue::REGIONS; r++) f(body_values(a.rn[r]), body_values(b.rn[r]), BODY_VALUES);
  for (size_t h = 0; h < nnue::HEADS; h++) f(head_values(a.hd[h]), head_values(b.hd[h]), HEAD_VALUES);
}

void add_row(float* out, const float* row) {
  for (size_t n = 0; n < HIDDEN; n++) out[n] += row[n];
}

// Records the feature of a piece of `color` and kind `kind` on `sq`.
void add_piece(const nnue::Network& params, Scratch& s, const Selection& sel, Color turn, Color color,
               unsigned kind, unsigned sq) {
  // Black's squares are flipped so both colours share one orientation: a White piece on 12 and a
  // Black one of the same kind on 52 (52 ^ 56 = 12) get the same row. The side index tells them
  // apart.
  const size_t row = 64 * kind + (color == White ? sq : sq ^ 56);
  const size_t side = color == turn ? 0 : 1;
  add_row(s.s1[0], params.rn[sel.move_rdx].w1[side][row]);
  // The waiting side sees the same row with own and enemy swapped, hence 1 - side. One row list
  // therefore serves both perspectives, and backward repeats this swap.
  add_row(s.s1[1], params.rn[sel.wait_rdx].w1[1 - side][row]);
  uint64_t& word = s.seen[side][row / 64];
  const uint64_t bit = uint64_t(1) << (row % 64);
  if ((word & bit) == 0 && s.count[side] < MAX_FEATURES) {
    word |= bit;
    s.rows[side][s.count[side]++] = uint16_t(row);
  }
}

}  // namespace

void store_relu_params(float leak) {
  LEAK.store(std::bit_cast<uint32_t>(leak), std::memory_order_relaxed);
  OFS.store(std::bit_cast<uint32_t>(1.0f - leak), std::memory_order_relaxed);
}

Selection select(const MiniState& mini) {
  // An empty king slot is off the board: region 4.
  const int wk = mini.positions[White][0], bk = mini.positions[Black][0];
  const size_t wr = wk < 0 ? 4 : nnue::king_region(size_t(wk));
  // The Black king is looked up from Black's own side of the board: square 60 becomes 4, the
  // region a White king on 4 would get.
  const size_t br = bk < 0 ? 4 : nnue::king_region(size_t(bk) ^ 56);
  // The count is unsigned, so without the case for zero men below, men - 1 would wrap round and an
  // empty record would get the last head. For example, 9 men give 8 >> 3 = head 1.
  size_t men = 0;
  for (const auto& side : mini.positions)
    for (int8_t sq : side) men += sq >= 0;
  for (const MiniState::Extra& x : mini.variable) men += x.square >= 0;
  // 1-8 men use head 0 ... 25 and more head 3, as the engine counts them.
  const size_t hdx = men == 0 ? 0 : std::min<size_t>((men - 1) >> 3, nnue::HEADS - 1);
  // The side to move's region goes first, matching the perspective order of s1, a1 and d1.
  return mini.turn() == White ? Selection{wr, br, hdx} : Selection{br, wr, hdx};
}

// Reorders w2 so that the weights of one neuron to all outputs lie side by side, as the sum in
// forward reads them. It is a copy: run it again after the head weights change, or forward uses
// old weights while backward uses the new ones.
void transpose_heads(const nnue::Network& params, TransposedHeads& out) {
  for (size_t h = 0; h < nnue::HEADS; h++)
    for (size_t k = 0; k < OUTPUTS; k++)
      for (size_t p = 0; p < 2; p++)
        for (size_t x = 0; x < HIDDEN; x++) out.w2[h][p][x][k] = params.hd[h].w2[k][p][x];
}

// Besides returning the prediction, this leaves the sums, activations, derivatives and row lists
// in s, which backward needs. The heads must have been transposed from the same params.
float forward(const nnue::Network& params, const TransposedHeads& heads, Scratch& s, const MiniState& mini,
              const Selection& sel) {
  const auto [leak, ofs] = load_relu_params();
  // 1. Biases, then the rows of every piece: White's slots, Black's, the
  // extra pieces.
  std::memcpy(s.s1[0], params.rn[sel.move_rdx].b1, sizeof s.s1[0]);
  std::memcpy(s.s1[1], params.rn[sel.wait_rdx].b1, sizeof s.s1[1]);
  // A scratch is reused between records, so the row lists and the seen bits must be emptied, or
  // backward would credit pieces of an earlier record.
  s.count[0] = s.count[1] = 0;
  std::memset(s.seen, 0, sizeof s.seen);
  const Color turn = mini.turn();
  for (unsigned c = 0; c < 2; c++)
    for (unsigned slot = 0; slot < 16; slot++) {
      const int sq = mini.positions[c][slot];
      if (sq >= 0) add_piece(params, s, sel, turn, Color(c), SLOT_KIND[slot], unsigned(sq) & 63);
    }
  for (const MiniState::Extra& x : mini.variable)
    if (x.square >= 0 && !piece::is_null(x.piece) && piece::kind(x.piece) <= Pawn)
      add_piece(params, s, sel, turn, piece::color(x.piece), piece::kind(x.piece), unsigned(x.square) & 63);
  // 2. Activation, the side to move's perspective first.
  for (size_t p = 0; p < 2; p++)
    for (size_t n = 0; n < HIDDEN; n++) {
      s.a1[p][n] = relu(leak, ofs, s.s1[p][n]);
      s.d1[p][n] = d_relu(leak, s.s1[p][n]);
    }
  // 3. Intermediate sums, one term at a time in neuron order (eight
  // independent chains, so the order does not depend on the vector width).
  const nnue::NetworkHead& h = params.hd[sel.hdx];
  float s2[OUTPUTS];
  for (size_t k = 0; k < OUTPUTS; k++) s2[k] = h.b2[k];
  simd::accumulate8_f32(s2, &s.a1[0][0], &heads.w2[sel.hdx][0][0][0], 2 * HIDDEN);
  // 4. Output.
  float s3 = h.b3;
  for (size_t k = 0; k < OUTPUTS; k++) {
    s.s2[k] = s2[k];
    s.a2[k] = relu(leak, ofs, s2[k]);
    s3 += s.a2[k] * h.w3[k];
  }
  s.s3 = s3;
  return s3;
}

// Expects s as forward left it for the same record, selection and params. Gradients are added to
// grad, never assigned, so the records of a batch sum up and grad has to be zeroed before a new
// batch.
void backward(const nnue::Network& params, nnue::Network& grad, Scratch& s, const Selection& sel,
              float dE_ds3) {
  const float leak = load_relu_params().first;
  const nnue::NetworkHead& h = params.hd[sel.hdx];
  nnue::NetworkHead& t = grad.hd[sel.hdx];
  s.dE_ds3 = dE_ds3;
  // 1. Output layer.
  t.b3 += dE_ds3;
  for (size_t x = 0; x < OUTPUTS; x++) {
    t.w3[x] += dE_ds3 * s.a2[x];
    s.dE_ds2[x] = dE_ds3 * d_relu(leak, s.s2[x]) * h.w3[x];
  }
  // 2. Intermediate layer.
  std::memset(s.dE_ds1, 0, sizeof s.dE_ds1);
  // Each output adds its share to dE_ds1, so the first-layer step below can only run once this
  // loop has finished.
  for (size_t k = 0; k < OUTPUTS; k++) {
    const float d = s.dE_ds2[k];
    t.b2[k] += d;
    for (size_t p = 0; p < 2; p++) {
      float* gw = t.w2[k][p];
      const float* w = h.w2[k][p];
      for (size_t x = 0; x < HIDDEN; x++) {
        gw[x] += s.a1[p][x] * d;
        s.dE_ds1[p][x] += s.d1[p][x] * d * w[x];
      }
    }
  }
  // 3. First layer: only the rows of the record's pieces have input 1; the
  // others would add 0 times a finite value.
  nnue::NetworkBody& bm = grad.rn[sel.move_rdx];
  add_row(bm.b1, s.dE_ds1[0]);
  for (size_t side = 0; side < 2; side++)
    for (size_t i = 0; i < s.count[side]; i++) add_row(bm.w1[side][s.rows[side][i]], s.dE_ds1[0]);
  // Both perspectives may select the same body; since everything is added, both contributions then
  // count.
  nnue::NetworkBody& bw = grad.rn[sel.wait_rdx];
  add_row(bw.b1, s.dE_ds1[1]);
  for (size_t side = 0; side < 2; side++)
    for (size_t i = 0; i < s.count[1 - side]; i++) add_row(bw.w1[side][s.rows[1 - side][i]], s.dE_ds1[1]);
}

// Error is measured between compressed scores, not raw ones. The result is the signed difference,
// so a caller that wants a loss has to square it.
float train_record(const nnue::Network& params, const TransposedHeads& heads, nnue::Network& grad, Scratch& s,
                   const MiniState& mini, float target) {
  const Selection sel = select(mini);
  const float prediction = forward(params, heads, s, mini, sel);
  const float error = util::harsh_compress(prediction) - util::harsh_compress(target);
  // The derivative of error^2 / 2 with respect to the prediction.
  backward(params, grad, s, sel, util::d_harsh_compress(prediction) * error);
  return error;
}

void flat_add(nnue::Network& a, const nnue::Network& b) {
  each_segment(a, b, [](float* x, const float* y, size_t n) {
    for (size_t i = 0; i < n; i++) x[i] += y[i];
  });
}

// The network is passed twice only because each_segment walks pairs; the second pointer is
// ignored.
void flat_scale(nnue::Network& a, float scale) {
  each_segment(a, a, [scale](float* x, const float*, size_t n) {
    for (size_t i = 0; i < n; i++) x[i] *= scale;
  });
}

void zero(nnue::Network& a) { std::memset(static_cast<void*>(&a), 0, sizeof a); }

std::unique_ptr<TrainingNetwork> TrainingNetwork::zero() {
  auto t = std::make_unique<TrainingNetwork>();
  std::memset(static_cast<void*>(t.get()), 0, sizeof(TrainingNetwork));
  return t;
}

std::unique_ptr<TrainingNetwork> TrainingNetwork::clone() const {
  auto t = std::make_unique<TrainingNetwork>();
  std::memcpy(static_cast<void*>(t.get()), this, sizeof(TrainingNetwork));
  return t;
}

// The batch size must not be 0, which would make the scale infinite.
void TrainingNetwork::scale_gradient(size_t batch_size) { flat_scale(g, 1.0f / float(batch_size)); }

void TrainingNetwork::initialize_common_moments() { seed_range(*this, {true, false, -1}, 0, FLAT_VALUES); }

// Limits the seeding to hidden neuron n1: its incoming weights and bias in each body and its
// outgoing weights in each head.
void TrainingNetwork::initialize_moments(size_t n1) {
  seed_range(*this, {false, false, int(n1)}, 0, FLAT_VALUES);
}

namespace {

// An Adam step without bias correction, so it depends on sensible starting moments. Seeded with g
// = 2, m is 2 and v is 4; the same gradient again keeps both, and the step is alpha * 2 / (2 +
// epsilon), close to alpha. Epsilon also prevents 0 / 0 where a gradient has always been zero.
void update_values(float* p, const float* g, float* m, float* v, size_t n, float alpha, float beta,
                   float gamma, float epsilon) {
  const float cb = 1.0f - beta, cg = 1.0f - gamma;
  for (size_t i = 0; i < n; i++) {
    float mi = beta * m[i];
    mi = mi + cb * g[i];
    float vi = gamma * v[i];
    vi = vi + cg * (g[i] * g[i]);
    m[i] = mi, v[i] = vi;
    p[i] = p[i] - (alpha * mi) / (std::sqrt(vi) + epsilon);
  }
}

// Calls f(offset, count) for the pieces of flat range [lo, hi), offsets in
// floats from the start of a network: the bodies are one run of floats, each
// head is followed by its padding.
template <class F>
void for_spans(size_t lo, size_t hi, F f) {
  constexpr size_t HEAD_STRIDE = sizeof(nnue::NetworkHead) / sizeof(float);
  static_assert(sizeof(nnue::NetworkBody) == BODY_VALUES * sizeof(float));
  while (lo < hi) {
    if (lo < FIRST_LAYER_VALUES) {
      const size_t end = std::min(hi, FIRST_LAYER_VALUES);
      f(lo, end - lo);
      lo = end;
      continue;
    }
    // Flat indices skip padding while offsets include it. The flat index FIRST_LAYER_VALUES +
    // HEAD_VALUES + 3 gives h = 1 and r = 3, hence offset FIRST_LAYER_VALUES + HEAD_STRIDE + 3.
    const size_t h = (lo - FIRST_LAYER_VALUES) / HEAD_VALUES, r = (lo - FIRST_LAYER_VALUES) % HEAD_VALUES;
    // A span ends with its head at the latest, so it never runs into padding.
    const size_t end = std::min(hi, FIRST_LAYER_VALUES + (h + 1) * HEAD_VALUES);
    f(FIRST_LAYER_VALUES + h * HEAD_STRIDE + r, end - lo);
    lo = end;
  }
}

float* floats(nnue::Network& n) { return reinterpret_cast<float*>(&n); }
const float* floats(const nnue::Network& n) { return reinterpret_cast<const float*>(&n); }

}  // namespace

void TrainingNetwork::update(float alpha, float beta, float gamma, float epsilon) {
  update_range(*this, alpha, beta, gamma, epsilon, 0, FLAT_VALUES);
}

// Ranges that do not overlap touch different floats, so the work can be divided; covering an index
// twice would step it twice.
void update_range(TrainingNetwork& t, float alpha, float beta, float gamma, float epsilon, size_t lo,
                  size_t hi) {
  for_spans(lo, hi, [&](size_t off, size_t n) {
    update_values(floats(t.params) + off, floats(t.g) + off, floats(t.m) + off, floats(t.v) + off, n, alpha,
                  beta, gamma, epsilon);
  });
}

// The range of g is cleared before summing, so g must not be among the parts. Each value is summed
// in the order of parts, so the result does not depend on how the ranges are cut.
void reduce_range(nnue::Network& g, const nnue::Network* const* parts, size_t count, float scale, size_t lo,
                  size_t hi) {
  for_spans(lo, hi, [&](size_t off, size_t n) {
    float* out = floats(g) + off;
    std::fill(out, out + n, 0.0f);
    for (size_t w = 0; w < count; w++) {
      const float* in = floats(*parts[w]) + off;
      for (size_t i = 0; i < n; i++) out[i] += in[i];
    }
    for (size_t i = 0; i < n; i++) out[i] *= scale;
  });
}

namespace {

// Float offset in a network of flat index i.
size_t offset_of(size_t i) {
  // Must give the same mapping as for_spans, here for a single index.
  if (i < FIRST_LAYER_VALUES) return i;
  constexpr size_t HEAD_STRIDE = sizeof(nnue::NetworkHead) / sizeof(float);
  return FIRST_LAYER_VALUES + (i - FIRST_LAYER_VALUES) / HEAD_VALUES * HEAD_STRIDE +
         (i - FIRST_LAYER_VALUES) % HEAD_VALUES;
}

void seed_at(TrainingNetwork& t, size_t i, size_t lo, size_t hi) {
  // Indices outside the range are ignored, so seed_range can walk all its candidates whatever part
  // it was given.
  if (i < lo || i >= hi) return;
  const size_t off = offset_of(i);
  const float x = floats(t.g)[off];
  floats(t.m)[off] = x;
  floats(t.v)[off] = x * x;
}

}  // namespace

void seed_range(TrainingNetwork& t, const Seeding& seeding, size_t lo, size_t hi) {
  constexpr size_t W1 = 2 * ROWS * HIDDEN, W2 = 2 * OUTPUTS * HIDDEN;
  if (seeding.every) {
    for_spans(lo, hi, [&](size_t off, size_t n) {
      const float* g = floats(t.g) + off;
      float *m = floats(t.m) + off, *v = floats(t.v) + off;
      for (size_t i = 0; i < n; i++) m[i] = g[i], v[i] = g[i] * g[i];
    });
    return;
  }
  for (size_t h = 0; h < nnue::HEADS; h++) {
    const size_t head = FIRST_LAYER_VALUES + h * HEAD_VALUES;
    if (seeding.common)
      for (size_t i = W2; i < HEAD_VALUES; i++) seed_at(t, head + i, lo, hi);  // w3, b2, b3
    // Here j numbers the rows of w2 as 2 * output + perspective: output 3, perspective 1 is j = 7.
    // Each row holds one weight of the neuron.
    if (seeding.neuron >= 0)
      for (size_t j = 0; j < 2 * OUTPUTS; j++) seed_at(t, head + j * HIDDEN + size_t(seeding.neuron), lo, hi);
  }
  if (seeding.neuron < 0) return;
  for (size_t r = 0; r < nnue::REGIONS; r++) {
    const size_t body = r * BODY_VALUES;
    for (size_t row = 0; row < 2 * ROWS; row++)
      seed_at(t, body + row * HIDDEN + size_t(seeding.neuron), lo, hi);
    seed_at(t, body + W1 + size_t(seeding.neuron), lo, hi);
  }
}

void zero_range(nnue::Network& a, size_t lo, size_t hi) {
  for_spans(lo, hi, [&](size_t off, size_t n) { std::fill(floats(a) + off, floats(a) + off + n, 0.0f); });
}

size_t flip_range(const nnue::Network& g, nnue::Network& prev, size_t lo, size_t hi) {
  size_t flips = 0;
  // Only first-layer values are compared; a range wholly inside the heads yields 0. Bodies have no
  // padding, so lo serves directly as the offset.
  hi = std::min(hi, FIRST_LAYER_VALUES);
  if (lo >= hi) return 0;
  const float* a = floats(g) + lo;
  float* b = floats(prev) + lo;
  for (size_t i = 0; i < hi - lo; i++) {
    // The top bit of the XOR is 1 exactly when the signs differ: 1.5 against -0.25 counts one, 0.0
    // against 2.0 none, but 0.0 against -0.0 also counts.
    flips += (std::bit_cast<uint32_t>(a[i]) ^ std::bit_cast<uint32_t>(b[i])) >> 31;
    // Remembers this gradient, so the next call compares with it.
    b[i] = a[i];
  }
  return flips;
}

// Counts over all bodies like flip_range, but leaves prev unchanged; prev must point to REGIONS
// bodies.
size_t num_flips(const nnue::Network& g, const nnue::NetworkBody* prev) {
  size_t flips = 0;
  for (size_t r = 0; r < nnue::REGIONS; r++) {
    const float* a = body_values(g.rn[r]);
    const float* b = body_values(prev[r]);
    for (size_t i = 0; i < BODY_VALUES; i++)
      flips += (std::bit_cast<uint32_t>(a[i]) ^ std::bit_cast<uint32_t>(b[i])) >> 31;
  }
  return flips;
}

}  // namespace corvane::training
