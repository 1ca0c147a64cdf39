// Floating-point network tools: weight pictures, statistics, perturbation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nnue.h"
#include "rand.h"
#include "test_eval_support.h"
#include "test_files.h"

namespace corvane {
namespace {

std::string temp_path(const std::string& name) { return test::temp_path("img", name); }

using test::exists;
using test::read_file;

// The picture writer without a converter: the PPM stays for inspection.
IoStatus save_without_converter(const nnue::Network& net, const std::string& file, bool unif, int8_t vis) {
  return test::without_converter([&] { return net.save_image(file, unif, vis); });
}

// Network with neuron 0 alone in use: weight 1 everywhere in body 0 (bias
// 0.5), 4 everywhere in body 1.
std::unique_ptr<nnue::Network> picture_network() {
  auto net = std::make_unique<nnue::Network>();
  for (auto& side : net->rn[0].w1)
    for (auto& row : side) row[0] = 1.0f;
  for (auto& side : net->rn[1].w1)
    for (auto& row : side) row[0] = 4.0f;
  net->rn[0].b1[0] = 0.5f;
  return net;
}

struct Ppm {
  std::string header;
  std::vector<uint8_t> bytes;
  size_t width = 0;
  const uint8_t* pixel(size_t x, size_t y) const {
    return bytes.data() + header.size() + 3 * (y * width + x);
  }
};

Ppm read_ppm(const std::string& path, size_t width) {
  Ppm p;
  p.bytes = read_file<test::Bytes>(path);
  p.width = width;
  size_t lines = 0, i = 0;
  while (i < p.bytes.size() && lines < 3) lines += p.bytes[i++] == '\n';
  p.header.assign(p.bytes.begin(), p.bytes.begin() + long(i));
  return p;
}

void expect_rgb(const uint8_t* px, int r, int g, int b, const char* what) {
  EXPECT_EQ(px[0], r) << what;
  EXPECT_EQ(px[1], g) << what;
  EXPECT_EQ(px[2], b) << what;
}

TEST(EvalImage, OneBodyPictureLayoutAndColours) {
  auto net = picture_network();
  const std::string file = temp_path("one");
  IoStatus e = save_without_converter(*net, file, false, 0);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->os_code, ENOENT);  // the spawn error comes back; the PPM stays

  Ppm p = read_ppm(file + ".ppm", 829);
  EXPECT_EQ(p.header, "P6\n829 1149\n255\n");
  ASSERT_EQ(p.bytes.size(), p.header.size() + 829 * 1149 * 3);
  // Neuron 0, king of a8: w = maxabs = 1 so J = 1; t = 63 * 0.5 / 1.
  expect_rgb(p.pixel(0, 0), 224, 255, 224, "weight at the maximum");
  expect_rgb(p.pixel(16, 0), 0, 0, 32, "separator between kinds");
  expect_rgb(p.pixel(101, 0), 0, 0, 32, "separator between tiles");
  expect_rgb(p.pixel(104, 0), 192, 64, 64, "neuron 1 has no weights");
  expect_rgb(p.pixel(0, 16), 0, 0, 32, "separator between the two boards");
  expect_rgb(p.pixel(0, 17), 224, 255, 224, "side-1 board");
  expect_rgb(p.pixel(0, 33), 0, 0, 32, "separator between tile rows");
  expect_rgb(p.pixel(0, 36), 192, 64, 64, "neuron 8 has no weights");
  std::remove((file + ".ppm").c_str());
}

TEST(EvalImage, UniformScalingUsesEveryBody) {
  auto net = picture_network();
  const std::string file = temp_path("unif");
  ASSERT_TRUE(save_without_converter(*net, file, true, 0).has_value());
  Ppm p = read_ppm(file + ".ppm", 829);
  // The mean |w| over all five bodies is 2.5, not body 0's 1, so x = 0.4;
  // the bias term divides by the largest |w| of all five bodies, 4.
  const double j = 1.0 / (1.0 + std::pow(2.0, -0.2)), t = 63 * 0.5 / 4;
  expect_rgb(p.pixel(0, 0), int(std::lround(t + j * (255 - 2 * t))), int(std::lround(255 * j)),
             int(std::lround(31.5 + 192 * j)), "uniform colour");
  std::remove((file + ".ppm").c_str());
}

TEST(EvalImage, AllBodiesPictureSize) {
  auto net = picture_network();
  const std::string file = temp_path("all");
  ASSERT_TRUE(save_without_converter(*net, file, false, -1).has_value());
  Ppm p = read_ppm(file + ".ppm", 3325);
  EXPECT_EQ(p.header, "P6\n3325 1373\n255\n");
  ASSERT_EQ(p.bytes.size(), p.header.size() + 3325 * 1373 * 3);
  // Body 4 is drawn first: neuron 0 has no weights there but does in body 0,
  // whose boards are the last two of the tile (rows 136-151, 153-168).
  // Per-neuron scale 4 over all bodies. Weight 0: J = 1/2, no bias term.
  expect_rgb(p.pixel(0, 0), 128, 128, 128, "body 4, weight 0");
  // Weight 1: J = 0.625, t = 63 * 0.5 / 4 = 7.875.
  expect_rgb(p.pixel(0, 136), 157, 159, 152, "body 0, weight 1");
  std::remove((file + ".ppm").c_str());
}

TEST(EvalImage, ConverterTurnsThePictureIntoPng) {
  if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "no converter installed";
  auto net = picture_network();
  const std::string file = temp_path("png");
  ASSERT_FALSE(net->save_image(file, false, 2).has_value());
  EXPECT_FALSE(exists(file + ".ppm"));
  EXPECT_TRUE(exists(file + ".png"));
  std::remove((file + ".png").c_str());
}

// A converter that logs its arguments and exits with `status`, first on PATH.
struct FakeConverter {
  std::string dir, log, saved_path;
  explicit FakeConverter(int status) {
    dir = temp_path("bin");
    log = dir + "/args";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/convert") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log << "'\nexit " << status
                                    << "\n";
    chmod((dir + "/convert").c_str(), 0755);
    const char* old = std::getenv("PATH");
    saved_path = old ? old : "";
    setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
  }
  ~FakeConverter() {
    setenv("PATH", saved_path.c_str(), 1);
    std::remove(log.c_str());
    std::remove((dir + "/convert").c_str());
    rmdir(dir.c_str());
  }
};

// Links planted at the fixed names in /tmp are replaced by the files, and
// what they point to stays as it was.
TEST(EvalImage, LinksAtTheNamesAreReplacedNotFollowed) {
  auto net = picture_network();
  const std::string file = temp_path("link");
  const std::string target = temp_path("target");
  { std::ofstream(target) << "keep"; }
  const std::vector<std::string> names = {file + ".ppm", file + ".png", file + ".nnue"};
  for (const std::string& name : names) ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
  {
    FakeConverter fake(0);
    ASSERT_FALSE(net->save_image(file, false, 0).has_value());
  }
  ASSERT_FALSE(net->save(file + ".nnue").has_value());
  EXPECT_EQ(read_file(target), "keep");
  struct stat st;
  ASSERT_EQ(lstat((file + ".png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(exists(file + ".ppm"));  // converted, then removed
  EXPECT_TRUE(nnue::Network::load(file + ".nnue").network);
  for (const std::string& name : names) std::remove(name.c_str());
  std::remove(target.c_str());
}

TEST(EvalImage, ConverterArgumentsNameTheirFormats) {
  auto net = picture_network();
  // A name that a converter would otherwise read as an option.
  const std::string file = temp_path("-resize");
  for (int status : {0, 1}) {
    FakeConverter fake(status);
    test::write_file(file + ".png", "earlier");
    bool converted = status != 0;
    ASSERT_FALSE(net->save_image(file, false, 0, &converted).has_value());
    EXPECT_EQ(converted, status == 0);
    const std::vector<uint8_t> args = read_file<test::Bytes>(fake.log);
    EXPECT_EQ(std::string(args.begin(), args.end()), "ppm:" + file + ".ppm\npng:fd:3\n");
    // Success removes the PPM and replaces the PNG with what the converter
    // wrote (nothing here); a failing converter keeps the PPM, and the
    // earlier PNG stays whole.
    EXPECT_EQ(exists(file + ".ppm"), status != 0);
    EXPECT_EQ(read_file(file + ".png"), status == 0 ? "" : "earlier");
    std::remove((file + ".ppm").c_str());
    std::remove((file + ".png").c_str());
  }
}

class EvalStats : public evaltest::NetworkGuard {};

TEST_F(EvalStats, ExtremesStartAtZero) {
  std::memset(&nnue::NETWORK, 0, sizeof nnue::NETWORK);
  nnue::NETWORK.rn[2].w1[1][100][7] = 0.1f;
  nnue::NETWORK.rn[4].w1[0][3][255] = -2.5f;
  nnue::NETWORK.rn[0].b1[0] = 9.0f;  // biases are not counted
  nnue::NETWORK.hd[1].w2[3][1][9] = 1.5f;
  for (float& w : nnue::NETWORK.hd[3].w3) w = 1e-7f;  // all positive: minimum 0
  testing::internal::CaptureStderr();
  nnue::print_stats();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "w1 maximum: 0.1\nw1 minimum: -2.5\n\n"
            "w2 maximum: 1.5\nw2 minimum: 0\n\n"
            "w3 maximum: 0.0000001\nw3 minimum: 0\n");
}

TEST(EvalPerturb, ReproducibleAndConfinedToItsWeights) {
  auto base = evaltest::random_network(4);
  auto a = std::make_unique<nnue::Network>(*base);
  auto b = std::make_unique<nnue::Network>(*base);
  const size_t n1 = 37;
  rand::init_rand(12);
  a->perturb_fst_snd(n1);
  const uint64_t after = rand::RNG_STATE;
  rand::init_rand(12);
  b->perturb_fst_snd(n1);
  EXPECT_EQ(rand::RNG_STATE, after);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a), 0);

  // Every first-layer change is in neuron n1; an own-side king row changes
  // only in the body its square selects.
  size_t changed = 0;
  for (size_t r = 0; r < nnue::REGIONS; r++)
    for (size_t side = 0; side < 2; side++)
      for (size_t row = 0; row < nnue::ROWS; row++)
        for (size_t n = 0; n < nnue::HIDDEN; n++) {
          if (a->rn[r].w1[side][row][n] == base->rn[r].w1[side][row][n]) continue;
          changed++;
          ASSERT_EQ(n, n1);
          if (side == 0 && row < 64) {
            ASSERT_EQ(r, nnue::king_region(row));
          }
          ASSERT_FALSE(row >= 5 * 64 && (row % 64 < 8 || row % 64 >= 56)) << "pawn row on rank 1 or 8";
        }
  // 64 own king rows once, 64 other king rows in five bodies, 4 * 64 + 48
  // rows of each side in five bodies.
  EXPECT_EQ(changed, 64 + 5 * 64 + 2 * 5 * (4 * 64 + 48));
  for (size_t h = 0; h < nnue::HEADS; h++) {
    EXPECT_EQ(std::memcmp(a->hd[h].w3, base->hd[h].w3, sizeof a->hd[h].w3), 0);
    for (size_t k = 0; k < nnue::OUTPUTS; k++) {
      EXPECT_NE(a->hd[h].w2[k][0][n1], base->hd[h].w2[k][0][n1]);
      EXPECT_NE(a->hd[h].w2[k][1][n1], base->hd[h].w2[k][1][n1]);
    }
  }
}

TEST(EvalPerturb, ThirdLayerOnly) {
  auto base = evaltest::random_network(6);
  auto a = std::make_unique<nnue::Network>(*base);
  rand::init_rand(1);
  a->perturb_thd();
  for (size_t h = 0; h < nnue::HEADS; h++) {
    for (size_t k = 0; k < nnue::OUTPUTS; k++) EXPECT_NE(a->hd[h].w3[k], base->hd[h].w3[k]);
    std::memcpy(a->hd[h].w3, base->hd[h].w3, sizeof a->hd[h].w3);
  }
  EXPECT_EQ(std::memcmp(a.get(), base.get(), sizeof *a), 0);
}

}  // namespace
}  // namespace corvane
