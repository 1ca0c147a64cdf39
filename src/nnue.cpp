#include "nnue.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "default.h"
#include "rand.h"
#include "simd.h"
#include "state.h"

extern char** environ;

namespace corvane::nnue {

Network NETWORK;

namespace {

// NETWORK starts as the embedded image; the image is assembler data, so it
// is in place before any dynamic initialiser runs.
[[maybe_unused]] const bool NETWORK_FILLED =
    (std::memcpy(&NETWORK, default_::DEFAULT_NETWORK, sizeof(Network)), true);

constexpr char MAGIC[4] = {'C', 'O', 'R', 'V'};

// A file descriptor closed on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

IoStatus read_exact(int fd, void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = ::read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::os(errno);
    if (n == 0) return IoError::eof();
    p += n;
    len -= size_t(n);
  }
  return std::nullopt;
}

// Writer with an 8 KiB buffer that keeps the first error and then ignores
// further writes.
struct BufWriter {
  int fd;
  IoStatus error;
  size_t len = 0;
  uint8_t buf[8192];

  explicit BufWriter(int f) : fd(f) {}
  void write(const void* data, size_t n) {
    if (error) return;
    if (len + n > sizeof buf) {
      flush();
      if (error) return;
      if (n >= sizeof buf) {
        error = util::write_all(fd, data, n);
        return;
      }
    }
    std::memcpy(buf + len, data, n);
    len += n;
  }
  IoStatus flush() {
    if (!error && len > 0) error = util::write_all(fd, buf, len);
    len = 0;
    return error;
  }
};

// Replaces path with the parts, whole or not at all.
IoStatus write_file(const std::string& path, const void* const* parts, const size_t* lens, size_t count) {
  util::ReplacingFile file;
  if (IoStatus e = file.open(path)) return e;
  auto w = std::make_unique<BufWriter>(file.fd);
  for (size_t i = 0; i < count; i++) w->write(parts[i], lens[i]);
  if (IoStatus e = w->flush()) return e->about(path);
  return file.commit();
}

}  // namespace

uint64_t checksum(const void* image, size_t len) {
  const auto* p = static_cast<const uint8_t*>(image);
  uint32_t a = 0, b = 0;
  for (size_t i = 0; i + 4 <= len; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    uint64_t s = uint64_t(a) + w;
    a = uint32_t(s) + uint32_t(s >> 32);  // end-around carry
    s = uint64_t(b) + a;
    b = uint32_t(s) + uint32_t(s >> 32);
  }
  return uint64_t(b) << 32 | a;
}

uint64_t Network::checksum() const { return nnue::checksum(this, sizeof(Network)); }

IoStatus write_framed(const std::string& path, const void* image, size_t len) {
  uint8_t sum[8];
  uint64_t c = checksum(image, len);
  for (int i = 0; i < 8; i++) sum[i] = uint8_t(c >> (8 * i));
  const void* parts[3] = {MAGIC, image, sum};
  const size_t lens[3] = {4, len, 8};
  return write_file(path, parts, lens, 3);
}

IoStatus read_framed(const std::string& path, void* image, size_t len) {
  Fd fd(-1);
  if (IoStatus e = util::open_regular(path, fd.fd)) return e;
  uint8_t magic[4];
  if (IoStatus e = read_exact(fd.fd, magic, 4)) return e;
  if (std::memcmp(magic, MAGIC, 4) != 0) return IoError::other("missing signature");
  if (IoStatus e = read_exact(fd.fd, image, len)) return e;
  uint8_t sum[8];
  if (IoStatus e = read_exact(fd.fd, sum, 8)) return e;
  uint64_t stored = 0;
  for (int i = 0; i < 8; i++) stored |= uint64_t(sum[i]) << (8 * i);
  if (stored != checksum(image, len)) return IoError::other("checksum mismatch");
  return std::nullopt;
}

namespace {

bool all_finite(const float* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// Every weight and bias; a head's padding holds no number.
bool finite_weights(const Network& net) {
  for (const NetworkBody& b : net.rn)
    if (!all_finite(&b.w1[0][0][0], sizeof b.w1 / sizeof(float)) || !all_finite(b.b1, HIDDEN)) return false;
  for (const NetworkHead& h : net.hd)
    if (!all_finite(&h.w2[0][0][0], sizeof h.w2 / sizeof(float)) || !all_finite(h.w3, OUTPUTS) ||
        !all_finite(h.b2, OUTPUTS) || !std::isfinite(h.b3))
      return false;
  return true;
}

}  // namespace

LoadResult Network::load(const std::string& path) {
  std::unique_ptr<Network> net(new Network);
  if (IoStatus e = read_framed(path, net.get(), sizeof(Network))) return {nullptr, std::move(e)};
  // A diverged training's weights would make every evaluation meaningless.
  if (!finite_weights(*net)) return {nullptr, IoError::other("value weights are not all finite")};
  return {std::move(net), std::nullopt};
}

IoStatus Network::save(const std::string& path) const { return write_framed(path, this, sizeof(Network)); }

IoStatus Network::save_default() const {
  const void* parts[1] = {this};
  const size_t lens[1] = {sizeof(Network)};
  return write_file("default.nnue", parts, lens, 1);
}

// ---- floating-point forward pass

namespace {
float clip(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
}  // namespace

float Network::evaluate(const State& state, size_t head_idx) const {
  // 1. Bodies by king region, each king seen from its own side.
  const size_t rdx[2] = {king_region(state.king_square(White)), king_region(state.king_square(Black) ^ 56)};
  alignas(32) float sum[2][HIDDEN];
  // 2. Biases plus the rows of every piece, White's pieces first, kinds King
  // to Pawn, squares ascending (a fixed order: float sums depend on it).
  for (Color p : {White, Black}) {
    const NetworkBody& body = rn[rdx[p]];
    std::memcpy(sum[p], body.b1, sizeof body.b1);
    for (Color c : {White, Black}) {
      for (unsigned kind = King; kind <= Pawn; kind++) {
        for (uint64_t bb = state.boards[c + Kind(kind)]; bb != 0; bb &= bb - 1) {
          unsigned sq = unsigned(std::countr_zero(bb));
          const float* row = body.w1[c == p ? 0 : 1][64 * kind + (c == White ? sq : sq ^ 56)];
          for (size_t n = 0; n < HIDDEN; n++) sum[p][n] += row[n];
        }
      }
    }
  }
  // 3. Activation clamp(x, 0, 1), as the trainer and the 16-bit network
  // have it, the side to move's perspective first.
  alignas(32) float x[2 * HIDDEN];
  for (size_t n = 0; n < HIDDEN; n++) {
    x[n] = clip(sum[state.turn][n]);
    x[HIDDEN + n] = clip(sum[!state.turn][n]);
  }
  // 4. Intermediate outputs, then the output, both summed by lanes.
  const NetworkHead& head = hd[head_idx];
  alignas(32) float s2[OUTPUTS];
  for (size_t k = 0; k < OUTPUTS; k++) {
    s2[k] = clip(simd::dot_f32(x, head.w2[k][0], 2 * HIDDEN) + head.b2[k]);
  }
  return simd::dot_f32(s2, head.w3, OUTPUTS) + head.b3;
}

// ---- statistics

namespace {

void print_value(const char* label, float v) {
  char buf[64];
  // Fixed notation with the fewest digits that read back as the same float.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::fprintf(stderr, "%s%.*s\n", label, int(r.ptr - buf), buf);
}

void extremes(const float* p, size_t n, float& lo, float& hi) {
  for (size_t i = 0; i < n; i++) {
    lo = std::min(lo, p[i]);
    hi = std::max(hi, p[i]);
  }
}

}  // namespace

void print_stats() {
  float w1lo = 0, w1hi = 0, w2lo = 0, w2hi = 0, w3lo = 0, w3hi = 0;
  for (const NetworkBody& b : NETWORK.rn) extremes(&b.w1[0][0][0], 2 * ROWS * HIDDEN, w1lo, w1hi);
  for (const NetworkHead& h : NETWORK.hd) {
    extremes(&h.w2[0][0][0], OUTPUTS * 2 * HIDDEN, w2lo, w2hi);
    extremes(h.w3, OUTPUTS, w3lo, w3hi);
  }
  print_value("w1 maximum: ", w1hi);
  print_value("w1 minimum: ", w1lo);
  std::fputs("\n", stderr);
  print_value("w2 maximum: ", w2hi);
  print_value("w2 minimum: ", w2lo);
  std::fputs("\n", stderr);
  print_value("w3 maximum: ", w3hi);
  print_value("w3 minimum: ", w3lo);
}

// ---- weight pictures

namespace {

constexpr uint8_t SEPARATOR[3] = {0, 0, 32};
constexpr size_t BOARD_WIDTH = 6 * 16 + 5;  // six kinds of 8 squares x 2 pixels, 1 pixel between kinds

uint8_t channel(float v) {
  float r = std::round(v);    // half away from zero
  if (!(r > 0.0f)) return 0;  // NaN too
  return r >= 255.0f ? 255 : uint8_t(r);
}

// Per-neuron and overall normalisers of a picture.
struct Scale {
  float maxabs[HIDDEN];
  float mean;
};

void compute_scale(const Network& net, const size_t* bodies, size_t count, Scale& s) {
  std::fill(std::begin(s.maxabs), std::end(s.maxabs), 0.0f);
  double total = 0;
  uint64_t nonzero = 0;
  for (size_t i = 0; i < count; i++) {
    for (const auto& side : net.rn[bodies[i]].w1)
      for (const auto& row : side)
        for (size_t n = 0; n < HIDDEN; n++) {
          float a = std::fabs(row[n]);
          s.maxabs[n] = std::max(s.maxabs[n], a);
          total += a;
          nonzero += row[n] != 0.0f;
        }
  }
  // With every weight 0 there is nothing to scale by: every pixel gets the
  // colour of a zero normaliser.
  s.mean = nonzero == 0 ? 0.0f : float(total / double(nonzero));
}

void weight_colour(float w, float f, float maxabs, float bias, bool unif, uint8_t* rgb) {
  if (f == 0.0f) {
    rgb[0] = 192, rgb[1] = 64, rgb[2] = 64;
    return;
  }
  float x = w / f;
  float j = unif ? 1.0f / (1.0f + std::exp2(-x / 2.0f)) : (1.0f + x) / 2.0f;
  float t = bias > 0.0f ? 63.0f * bias / maxabs : 0.0f;
  rgb[0] = channel(t + j * (255.0f - 2.0f * t));
  rgb[1] = channel(255.0f * j);
  rgb[2] = channel(31.5f + 192.0f * j);
}

// Layout of a picture: tiles of one neuron each, every tile showing two
// boards (side 0 rows, side 1 rows) per drawn body.
struct Layout {
  size_t bodies[REGIONS];  // top to bottom
  size_t count;
  size_t tiles_per_row, tile_rows;
  size_t width() const { return tiles_per_row * BOARD_WIDTH + (tiles_per_row - 1) * 3; }
  size_t height() const { return tile_rows * (34 * count - 1) + (tile_rows - 1) * 3; }
};

void separator_rows(BufWriter& w, std::vector<uint8_t>& line, size_t rows) {
  for (size_t i = 0; i < line.size(); i += 3) std::memcpy(&line[i], SEPARATOR, 3);
  for (size_t i = 0; i < rows; i++) w.write(line.data(), line.size());
}

// One pixel row: rank `rank` of side `side` of body b across a row of tiles.
void board_row(const Network& net, const Layout& lay, const Scale& s, bool unif, size_t tile_row, size_t b,
               size_t side, unsigned rank, std::vector<uint8_t>& line) {
  uint8_t* px = line.data();
  auto put = [&](const uint8_t* rgb) {
    std::memcpy(px, rgb, 3);
    px += 3;
  };
  for (size_t tc = 0; tc < lay.tiles_per_row; tc++) {
    if (tc > 0)
      for (int i = 0; i < 3; i++) put(SEPARATOR);
    size_t n = tile_row * lay.tiles_per_row + tc;
    float f = unif ? s.mean : s.maxabs[n];
    for (unsigned kind = 0; kind < 6; kind++) {
      if (kind > 0) put(SEPARATOR);
      for (unsigned file = 0; file < 8; file++) {
        unsigned sq = rank * 8 + file;
        unsigned shown = side == 0 ? sq : sq ^ 56;
        uint8_t rgb[3];
        weight_colour(net.rn[b].w1[side][64 * kind + shown][n], f, s.maxabs[n], net.rn[b].b1[n], unif, rgb);
        put(rgb);
        put(rgb);
      }
    }
  }
}

IoStatus write_ppm(const Network& net, const std::string& path, const Layout& lay, const Scale& s,
                   bool unif) {
  util::ReplacingFile file;
  if (IoStatus e = file.open(path)) return e;
  auto w = std::make_unique<BufWriter>(file.fd);
  std::string header = "P6\n" + std::to_string(lay.width()) + " " + std::to_string(lay.height()) + "\n255\n";
  w->write(header.data(), header.size());
  std::vector<uint8_t> line(lay.width() * 3);
  for (size_t tr = 0; tr < lay.tile_rows; tr++) {
    if (tr > 0) separator_rows(*w, line, 3);
    for (size_t bi = 0; bi < lay.count; bi++) {
      for (size_t side = 0; side < 2; side++) {
        if (bi > 0 || side > 0) separator_rows(*w, line, 1);
        for (unsigned prow = 0; prow < 16; prow++) {
          board_row(net, lay, s, unif, tr, lay.bodies[bi], side, 7 - prow / 2, line);
          w->write(line.data(), line.size());
        }
      }
    }
  }
  if (IoStatus e = w->flush()) return e->about(path);
  return file.commit();
}

}  // namespace

IoStatus write_picture_file(const std::string& path, const std::string& header,
                            const std::vector<uint8_t>& pixels) {
  const void* parts[2] = {header.data(), pixels.data()};
  const size_t lens[2] = {header.size(), pixels.size()};
  return write_file(path, parts, lens, 2);
}

IoStatus convert_picture(const std::string& ppm, const std::string& png, bool* converted) {
  if (converted) *converted = false;
  // The format prefixes keep a name that starts with "-" or names a coder
  // from being read as anything but a file. The converter would write
  // through a link and in place: it writes to a temporary made here, handed
  // over as descriptor 3, that replaces the PNG only once it is whole.
  util::ReplacingFile out;
  if (IoStatus e = out.open(png)) return e;
  std::string name = "convert", from = "ppm:" + ppm, to = "png:fd:3";
  char* argv[] = {name.data(), from.data(), to.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 3);
  // The engine ignores SIGPIPE; the converter gets the default back.
  posix_spawnattr_t attr;
  sigset_t defaults;
  posix_spawnattr_init(&attr);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const int err = posix_spawnp(&pid, "convert", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return IoError::os(err);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return IoError::os(errno);
  }
  // A failed converter leaves the earlier PNG, if any, as it was.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (IoStatus e = out.commit()) return e;
  if (converted) *converted = true;
  if (::unlink(ppm.c_str()) != 0) return IoError::os(errno).about(ppm);
  return std::nullopt;
}

IoStatus Network::save_image(const std::string& file, bool unif, int8_t vis, bool* converted) const {
  if (vis >= int8_t(REGIONS)) return IoError::other("no such body");
  // 1. Selection, top to bottom; then normalisers over the selection, or over
  // all five bodies when every body is drawn or scaling is uniform.
  const bool all = vis < 0;
  Layout lay = all ? Layout{{4, 3, 2, 1, 0}, 5, 32, 8} : Layout{{size_t(vis)}, 1, 8, 32};
  const size_t every[REGIONS] = {0, 1, 2, 3, 4};
  Scale s;
  if (all || unif)
    compute_scale(*this, every, REGIONS, s);
  else
    compute_scale(*this, lay.bodies, 1, s);
  // 2. Header and pixels; then conversion.
  const std::string ppm = file + ".ppm";
  if (IoStatus e = write_ppm(*this, ppm, lay, s, unif)) return e;
  return convert_picture(ppm, file + ".png", converted);
}

// ---- perturbation

namespace {
// Unit-variance draws scaled to 1/sqrt(fan-in) of the layer they perturb.
constexpr float FST_SCALE = 0.17677669f;   // 1/sqrt(32)
constexpr float SND_SCALE = 0.044194173f;  // 1/sqrt(512)
constexpr float THD_SCALE = 0.35355338f;   // 1/sqrt(8)
}  // namespace

void Network::perturb_fst_snd(size_t n1) {
  // 1. King rows: the own-side row only in the body that king square selects.
  for (size_t sq = 0; sq < 64; sq++) {
    float m = rand::triangular_f32() * FST_SCALE;
    float g = rand::triangular_f32() * FST_SCALE;
    rn[king_region(sq)].w1[0][sq][n1] += m;
    for (NetworkBody& b : rn) b.w1[1][sq][n1] += g;
  }
  // 2. The other kinds; pawns skip the first and last ranks.
  for (size_t kind = Queen; kind <= Pawn; kind++) {
    for (size_t sq = 0; sq < 64; sq++) {
      if (kind == Pawn && (sq < 8 || sq >= 56)) continue;
      float own = rand::triangular_f32() * FST_SCALE;
      float other = rand::triangular_f32() * FST_SCALE;
      for (NetworkBody& b : rn) {
        b.w1[0][64 * kind + sq][n1] += own;
        b.w1[1][64 * kind + sq][n1] += other;
      }
    }
  }
  // 3. Second-layer weights reading the neuron, alike in every head.
  for (size_t k = 0; k < OUTPUTS; k++) {
    float stm = rand::uniform_f32() * SND_SCALE;
    float other = rand::uniform_f32() * SND_SCALE;
    for (NetworkHead& h : hd) {
      h.w2[k][0][n1] += stm;
      h.w2[k][1][n1] += other;
    }
  }
}

void Network::perturb_thd() {
  for (NetworkHead& h : hd)
    for (float& w : h.w3) w += rand::uniform_f32() * THD_SCALE;
}

}  // namespace corvane::nnue
