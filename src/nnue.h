#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util.h"

namespace corvane {
struct State;
}

namespace corvane::nnue {

// First-layer body of a king square seen from its own side (White's square
// as it is, Black's XOR 56): e1 is 0, ranks 4-8 are 4, the rest of the first
// three ranks come from the packed 2-bit map.
constexpr size_t king_region(size_t idx) {
  if (idx == 4) return 0;
  if (idx > 23) return 4;
  return ((0xe95fa9578857ULL >> (2 * idx)) & 3) + 1;
}

inline constexpr size_t REGIONS = 5;
inline constexpr size_t HEADS = 4;
inline constexpr size_t ROWS = 384;  // 64 * kind + square seen from the owner's side
inline constexpr size_t HIDDEN = 256;
inline constexpr size_t OUTPUTS = 8;

struct LoadResult;

// First layer of one king region. w1[side][row][neuron]: side 0 holds the
// rows of the perspective's own pieces, side 1 those of the other colour.
struct alignas(32) NetworkBody {
  float w1[2][ROWS][HIDDEN];
  float b1[HIDDEN];
};

// Output head for one band of men on the board. w2[output][half][neuron]:
// half 0 reads the side to move's activated neurons, half 1 the other's.
// pad is part of the file image: kept from a loaded file, written back.
struct alignas(32) NetworkHead {
  float w2[OUTPUTS][2][HIDDEN];
  float w3[OUTPUTS];
  float b2[OUTPUTS];
  float b3;
  uint8_t pad[28];
};

// The floating-point value network; its memory image is the weight-file
// content (little-endian binary32, no gaps beyond the heads' padding).
// 4 MB: keep it static or on the heap, never on the stack.
struct alignas(32) Network {
  NetworkBody rn[REGIONS];
  NetworkHead hd[HEADS];

  uint64_t checksum() const;
  // Reads a weight file ("CORV", image, checksum) of a regular file and
  // refuses weights that are not all finite; NETWORK is not touched.
  static LoadResult load(const std::string& path);
  IoStatus save(const std::string& path) const;
  // The bare image to "default.nnue" in the working directory.
  IoStatus save_default() const;

  // Score in pawns for the side to move, from scratch with head head_idx.
  float evaluate(const State& state, size_t head_idx) const;
  // PPM picture of the first layer (file + ".ppm"), converted to file + ".png".
  // vis < 0 draws every body; unif scales by the mean instead of per neuron.
  // Each file is replaced whole (util::ReplacingFile). A converter that exits
  // with a failure is no error (the PPM stays); converted, when given, tells
  // whether the PNG was made.
  IoStatus save_image(const std::string& file, bool unif, int8_t vis, bool* converted = nullptr) const;
  // Trainer noise on the weights feeding and reading neuron n1, and on w3.
  void perturb_fst_snd(size_t n1);
  void perturb_thd();
};

static_assert(sizeof(NetworkBody) == 787456);
static_assert(offsetof(NetworkBody, b1) == 786432);
static_assert(sizeof(NetworkHead) == 16480);
static_assert(offsetof(NetworkHead, w3) == 16384);
static_assert(offsetof(NetworkHead, b2) == 16416);
static_assert(offsetof(NetworkHead, b3) == 16448);
static_assert(offsetof(NetworkHead, pad) == 16452);
static_assert(offsetof(Network, hd) == 3937280);
static_assert(sizeof(Network) == 4003200);

// Result of Network::load: exactly one of network and error is set.
struct LoadResult {
  std::unique_ptr<Network> network;
  std::optional<IoError> error;
};

// The current network; starts as the built-in image. Written only by "load".
extern Network NETWORK;

// Ones'-complement sums over little-endian 32-bit words: A of the words, B of
// the successive values of A; returns B << 32 | A. len is a multiple of 4.
uint64_t checksum(const void* image, size_t len);
// The weight-file framing shared with the policy network: "CORV", the image,
// its checksum. Every weight file, checkpoint and picture replaces its
// target whole (util::ReplacingFile): a failed or interrupted save leaves
// the earlier file, and a link at a fixed name in /tmp is replaced, never
// followed. After a failed read_framed the content of image is unspecified.
IoStatus write_framed(const std::string& path, const void* image, size_t len);
IoStatus read_framed(const std::string& path, void* image, size_t len);

// The picture writers' shared steps. write_picture_file replaces path with
// header and pixels. convert_picture runs `convert ppm:PPM png:fd:3` without
// a shell and waits, descriptor 3 being a temporary beside PNG that replaces
// it once the converter succeeds; the PPM is then removed. A failing
// converter leaves the PPM and any earlier PNG; only a converter that cannot
// be started is an error. converted, when given, tells whether the PNG was
// made.
IoStatus write_picture_file(const std::string& path, const std::string& header,
                            const std::vector<uint8_t>& pixels);
IoStatus convert_picture(const std::string& ppm, const std::string& png, bool* converted = nullptr);

// Weight extremes of NETWORK on standard error.
void print_stats();

}  // namespace corvane::nnue
