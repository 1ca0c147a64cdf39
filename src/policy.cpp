/*
 * Turns a chess position into 7 x 64 move scores with a small convolutional network, and also
 * loads, saves, checks and draws that network's weights. A position passes through frame_boards,
 * which flips it to the mover's view, then fill_inputs, then forward, whose last array is copied
 * into the caller's buffer; evaluate then needs just two lookups per move. Forward expects
 * fill_inputs to have run on the same Activations, since it computes the remaining arrays from
 * those inputs. Weights are handled as one flat memory image, so loading and saving are plain
 * block transfers, and loading adds a check of the values.
 */
#include "policy.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "conv.h"
#include "default.h"
#include "misc.h"
#include "nnue.h"
#include "state.h"

namespace corvane::policy {

static_assert(sizeof(PolicyNetwork) == default_::POLICY_BYTES);

uint64_t PolicyNetwork::checksum() const { return nnue::checksum(this, sizeof(PolicyNetwork)); }

void PolicyNetwork::reset() { std::memset(static_cast<void*>(this), 0, sizeof(PolicyNetwork)); }

LoadResult PolicyNetwork::load(const std::string& path) {
  // Default-initialised on the heap: the contents start out indeterminate, and the read below has
  // to succeed before anything looks at them.
  std::unique_ptr<PolicyNetwork> net(new PolicyNetwork);
  if (IoStatus e = nnue::read_framed(path, net.get(), sizeof(PolicyNetwork))) return {nullptr, std::move(e)};
  // An intact file can still hold unusable numbers, so the values are tested before the network is
  // handed out.
  if (const char* d = net->defect()) return {nullptr, IoError::other(d)};
  return {std::move(net), std::nullopt};
}

IoStatus PolicyNetwork::save(const std::string& path) const {
  return nnue::write_framed(path, this, sizeof(PolicyNetwork));
}

namespace {

bool all_finite(const float* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// Lanes 5-7 of every kernel row of `count` kernels.
bool lanes_clear(const float* kernels, size_t count) {
  // k steps from kernel row to kernel row, five per kernel. A lane of -0.0 passes, because it
  // compares equal to 0.0f; a NaN fails.
  for (size_t k = 0; k < count * KERNEL; k += 8)
    for (size_t dx = 5; dx < 8; dx++)
      if (kernels[k + dx] != 0.0f) return false;
  return true;
}

}  // namespace

// Scans from w3 up to pad as one run of 542458 floats, which relies on w3 being the first member
// and pad the last. Values in pad are not examined, so they cannot cause a refusal.
const char* PolicyNetwork::defect() const {
  // Everything before the padding is a weight.
  if (!all_finite(&w3[0][0][0][0], offsetof(PolicyNetwork, pad) / sizeof(float)))
    return "policy weights are not all finite";
  if (!lanes_clear(&w2[0][0][0][0], TOWERS * CHANNELS * TOWER_INPUTS) ||
      !lanes_clear(&w3[0][0][0][0], TOWERS * CHANNELS * CHANNELS) ||
      !lanes_clear(&w4[0][0][0][0], TOWERS * CHANNELS * CHANNELS))
    return "policy kernel lanes 5-7 are not zero";
  return nullptr;
}

// ---- forward pass

namespace {

static_assert(PADDED == conv::PADDED && KERNEL == conv::KERNEL);

// Indexed by Kind. Eight pawns give 8 * 0.125 = 1.0, as do two rooks at 0.5 each.
constexpr float MATERIAL[6] = {1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.125f};  // per piece; the king counts once

// The boards are already in the mover's frame, so the mover's pawns attack as White's whatever the
// real colour, and the opponent's as Black's.
uint64_t attacks(Kind kind, bool own, unsigned sq, uint64_t composite) {
  if (kind == Pawn) return misc::pawn_attacks(own ? White : Black, uint64_t(1) << sq);
  return misc::piece_destinations(kind, sq, composite);
}

// L selects the lane implementation, so the vector and scalar passes share this one sequence of
// steps. Each fwd_ call adds to its target, which is why the biases are copied in first.
template <class L>
void forward_with(const PolicyNetwork& net, Activations& x) {
  // 1. First layer, its channel maxima, the gates.
  std::memcpy(x.cs1, net.cb1, sizeof x.cs1);
  conv::fwd_88P_11PQ_88Q<INPUT_PLANES, CHANNELS, L>(x.inp, net.cw1, x.cs1);
  conv::relu_88N_88N<CHANNELS, L>(x.cs1, x.ca1);
  // The maxima land in slots 12-27, behind the material inputs, and must be there before the gates
  // are computed from gi1.
  conv::pool_max_88N_N<CHANNELS, L>(x.ca1, x.gi1 + 12);
  std::memcpy(x.gs1, net.gb1, sizeof x.gs1);
  conv::fwd_P_Q<GLOBAL_INPUTS, GATES, L>(x.gi1, net.gw1, x.gs1);
  conv::sigm_N_N<GATES, L>(x.gs1, x.ga1);
  // 2. The towers' input: piece planes as they are, attack and x-ray planes
  // and first-layer channels gated.
  std::memset(x.a1, 0, sizeof x.a1);
  // Planes 0-11 go in ungated; 12-29 and 30-45 follow from the two gated products. The ring around
  // each board keeps the zeros just set, so a 5 x 5 kernel reaching over the edge adds nothing.
  conv::zero_extend<12>(x.inp, x.a1);
  conv::mul_88N_N_z88N<18, L>(x.inp + 12, x.ga1, x.a1 + 12);
  conv::mul_88N_N_z88N<CHANNELS, L>(x.ca1, x.ga1 + 18, x.a1 + 30);
  // 3. Eight towers of three convolutions; the third adds the first's sums.
  std::memcpy(x.s2, net.b2, sizeof x.s2);
  std::memcpy(x.s3, net.b3, sizeof x.s3);
  std::memcpy(x.s4, net.b4, sizeof x.s4);
  std::memset(x.a2, 0, sizeof x.a2);
  std::memset(x.a3, 0, sizeof x.a3);
  // The towers share the input a1 but not their results, so each stage can run over all eight
  // before the next begins.
  for (size_t t = 0; t < TOWERS; t++) {
    conv::fwd_z88P_KKPQ_88Q<TOWER_INPUTS, CHANNELS, L>(x.a1, net.w2[t], x.s2[t]);
    conv::relu_88N_z88N<CHANNELS, L>(x.s2[t], x.a2[t]);
  }
  for (size_t t = 0; t < TOWERS; t++) {
    conv::fwd_z88P_KKPQ_88Q<CHANNELS, CHANNELS, L>(x.a2[t], net.w3[t], x.s3[t]);
    conv::relu_88N_z88N<CHANNELS, L>(x.s3[t], x.a3[t]);
  }
  for (size_t t = 0; t < TOWERS; t++) {
    // Adds s2, the sums before the ReLU, so negative values also get through the shortcut. It must
    // precede the ReLU that produces a4.
    conv::add_88N_88N<CHANNELS, L>(x.s2[t], x.s4[t]);
    conv::fwd_z88P_KKPQ_88Q<CHANNELS, CHANNELS, L>(x.a3[t], net.w4[t], x.s4[t]);
    conv::relu_88N_88N<CHANNELS, L>(x.s4[t], x.a4[t]);
  }
  // 4. Seven heads, each gating the 128 tower channels by their maxima.
  const auto* a4_all = reinterpret_cast<const float(*)[SQUARES]>(x.a4);
  // Tower t, channel n is plane 16 t + n in this flat view; the view works because a4 has no
  // padding ring.
  conv::pool_max_88N_N<POOLED, L>(a4_all, x.gi5);
  std::memcpy(x.out, net.b5, sizeof x.out);
  std::memcpy(x.gs5, net.gb5, sizeof x.gs5);
  for (size_t o = 0; o < HEADS; o++) {
    conv::fwd_P_Q<POOLED, POOLED, L>(x.gi5, net.gw5[o], x.gs5[o]);
    conv::sigm_N_N<POOLED, L>(x.gs5[o], x.ga5[o]);
    conv::fwd_88P_11P_88<POOLED, L>(a4_all, x.ga5[o], x.out[o]);
  }
}

}  // namespace

void frame_boards(const State& state, uint64_t (&boards)[12]) {
  const Color own = state.turn;
  for (unsigned c = 0; c < 2; c++) {
    const Color colour = c == 0 ? own : !own;
    for (unsigned k = King; k <= Pawn; k++) {
      // State boards are indexed by piece code, colour * 8 + kind, whereas the output is packed
      // six per side.
      const uint64_t b = state.boards[colour + Kind(k)];
      boards[6 * c + k] = own == White ? b : __builtin_bswap64(b);  // byte swap: square XOR 56
    }
  }
}

// Works only from the twelve boards, so it needs no State. Clearing both arrays first matters
// because the planes are accumulated and kinds with no pieces are skipped.
void fill_inputs(const uint64_t (&boards)[12], Activations& x) {
  std::memset(x.inp, 0, sizeof x.inp);
  std::memset(x.gi1, 0, sizeof x.gi1);
  uint64_t composite = 0;
  for (uint64_t b : boards) composite |= b;
  for (unsigned c = 0; c < 2; c++) {
    for (unsigned k = King; k <= Pawn; k++) {
      const uint64_t pieces = boards[6 * c + k];
      if (pieces == 0) continue;
      const Kind kind = Kind(k);
      x.gi1[6 * c + k] = k == King ? 1.0f : MATERIAL[k] * float(std::popcount(pieces));
      for (uint64_t bb = pieces; bb != 0; bb &= bb - 1) {
        const unsigned sq = unsigned(std::countr_zero(bb));
        x.inp[6 * c + k][sq] = 1.0f;
        const uint64_t a = attacks(kind, c == 0, sq, composite);
        // Counts attackers instead of marking squares: two knights reaching the same square leave
        // 2.0 there.
        for (uint64_t d = a; d != 0; d &= d - 1) x.inp[12 + 6 * c + k][std::countr_zero(d)] += 1.0f;
        if (k == Queen || k == Rook || k == Bishop) {
          // What it would attack with the pieces it attacks lifted.
          const uint64_t xray = misc::piece_destinations(kind, sq, composite & ~a) & ~a;
          // Queen, Rook and Bishop are kinds 1-3, so the mover uses planes 24-26 and the opponent
          // 27-29. For a rook on square 0 with pieces on 3 and 6, the attack along the rank is 1-3
          // and the x-ray 4-6.
          for (uint64_t d = xray; d != 0; d &= d - 1) x.inp[24 + 3 * c + k - 1][std::countr_zero(d)] += 1.0f;
        }
      }
    }
  }
}

void PolicyNetwork::forward(Activations& x) const { forward_with<simd::Lanes8>(*this, x); }
void PolicyNetwork::forward_reference(Activations& x) const { forward_with<simd::scalar::Lanes8>(*this, x); }

void PolicyNetwork::initialize(const State& state, PolicyBuffer& buf) const {
  uint64_t boards[12];
  frame_boards(state, boards);
  Activations x;
  fill_inputs(boards, x);
  forward(x);
  std::memcpy(buf.out, x.out, sizeof buf.out);
}

// The source term does not depend on the moving kind. src and dst must already be in the mover's
// frame, as the buffer is.
float PolicyNetwork::evaluate(const PolicyBuffer& buf, Kind kind, unsigned src, unsigned dst) const {
  return buf.out[kind][dst] + buf.out[6][src];
}

// ---- pictures

namespace {

struct Anchor {
  size_t index;
  uint8_t rgb[3];
};
// Indices must rise strictly from 0 to 256: make_palette divides by their differences and fills
// only the entries between them.
constexpr Anchor ANCHORS[] = {
    {0, {128, 199, 248}}, {32, {43, 138, 247}}, {64, {53, 74, 200}},    {96, {46, 29, 112}},
    {127, {12, 12, 14}},  {128, {11, 11, 11}},  {129, {14, 11, 11}},    {160, {98, 0, 15}},
    {192, {174, 10, 0}},  {224, {228, 87, 42}}, {256, {244, 169, 136}},
};

// Straight lines between the anchors, rounded to the nearest integer.
constexpr std::array<std::array<uint8_t, 3>, 257> make_palette() {
  std::array<std::array<uint8_t, 3>, 257> p{};
  for (size_t a = 0; a + 1 < std::size(ANCHORS); a++) {
    const Anchor &lo = ANCHORS[a], &hi = ANCHORS[a + 1];
    const size_t span = hi.index - lo.index;
    for (size_t i = lo.index; i <= hi.index; i++)
      for (size_t c = 0; c < 3; c++)
        p[i][c] = uint8_t((lo.rgb[c] * (hi.index - i) + hi.rgb[c] * (i - lo.index) + span / 2) / span);
  }
  return p;
}

struct Shape {
  size_t rows, cols;
};
constexpr Shape SHAPES[4] = {
    {CHANNELS, INPUT_PLANES}, {POOLED, TOWER_INPUTS}, {POOLED, CHANNELS}, {POOLED, CHANNELS}};
constexpr size_t TILE = 5;

}  // namespace

const std::array<std::array<uint8_t, 3>, 257> PALETTE = make_palette();

// Maps 0 to 128, 1 to 192 and -1 to 64; infinities end at 256 or 0, so the result stays inside
// PALETTE. NaN has to be caught before the cast, which is undefined for it.
size_t palette_index(float w) {
  const float n = 1.0f / (1.0f + std::exp2(-1.5849625f * w));  // 1 / (1 + 3^-w)
  if (std::isnan(n)) return 128;                               // a diverged weight draws as zero
  return size_t(std::round(256.0f * n));
}

// Row 37 is tower 2, channel 5. Layer 1 has just 16 rows and ignores elem; no bounds are checked
// here, and a layer outside 1-3 reads w4.
float PolicyNetwork::read(unsigned layer, size_t row, size_t col, size_t elem) const {
  const size_t t = row / CHANNELS, q = row % CHANNELS;
  switch (layer) {
    case 1: return cw1[row][col];
    case 2: return w2[t][q][col][elem];
    case 3: return w3[t][q][col][elem];
    default: return w4[t][q][col][elem];
  }
}

IoStatus PolicyNetwork::save_image(const std::string& path, unsigned layer) const {
  // Must come before the table lookup, where layer 0 would wrap around to a huge index.
  if (layer < 1 || layer > 4) return IoError::other("no such layer");
  const Shape shape = SHAPES[layer - 1];
  // Tiles are separated by one black pixel with none at the outer edge: layer 1 is 6 * 30 - 1 =
  // 179 wide and 6 * 16 - 1 = 95 high.
  const size_t width = (TILE + 1) * shape.cols - 1, height = (TILE + 1) * shape.rows - 1;
  std::vector<uint8_t> pixels;
  pixels.reserve(3 * width * height);
  auto put = [&](const uint8_t* rgb) { pixels.insert(pixels.end(), rgb, rgb + 3); };
  const uint8_t black[3] = {0, 0, 0};
  for (size_t v = 0; v < shape.rows; v++) {
    if (v > 0)
      for (size_t i = 0; i < width; i++) put(black);
    for (size_t y = 0; y < TILE; y++)
      for (size_t c = 0; c < shape.cols; c++) {
        if (c > 0) put(black);
        // The factor 8 follows the kernel's row stride, so x = 0..4 skips the unused lanes.
        for (size_t x = 0; x < TILE; x++) put(PALETTE[palette_index(read(layer, v, c, 8 * y + x))].data());
      }
  }
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::string ppm = path + ".ppm";
  // The PPM has to be written first, since the conversion reads it from disk.
  if (IoStatus e = nnue::write_picture_file(ppm, header, pixels)) return e;
  return nnue::convert_picture(ppm, path + ".png");
}

std::unique_ptr<PolicyNetwork> built_in() {
  std::unique_ptr<PolicyNetwork> net(new PolicyNetwork);
  // Fills the whole object, padding included; the size assertion at the top guarantees that the
  // source is exactly as long.
  std::memcpy(static_cast<void*>(net.get()), default_::DEFAULT_POLICY, sizeof(PolicyNetwork));
  return net;
}

}  // namespace corvane::policy
