// Policy weight pictures: sizes, tiles, palette, the converter step and
// refused links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "policy.h"
#include "test_files.h"
#include "test_policy_support.h"

namespace corvane {
namespace {

using test::exists;
using test::read_file;
using test::without_converter;

// Pixels are row-major RGB, three bytes each, so at(x, y) points at the red byte. In a picture 179
// wide, at(2, 1) is byte 3 * (179 + 2) = 543. It checks no range, so callers keep x and y inside
// the size.
struct Ppm {
  size_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* at(size_t x, size_t y) const { return &pixels[3 * (y * width + x)]; }
};

// The checks are EXPECTs because ASSERT needs a function returning void. After a bad file this
// still returns, with sizes left at 0 if the header did not parse, so callers check the sizes
// themselves.
Ppm read_ppm(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file<test::Bytes>(path);
  Ppm p;
  // The header is three lines; pixel bytes may look like white space.
  size_t used = 0;
  // The increment runs after the byte is counted, so `used` ends one past the third line feed,
  // exactly at the first pixel byte. The size bound ends the loop on a short file.
  for (int nl = 0; nl < 3 && used < bytes.size(); used++) nl += bytes[used] == '\n';
  const std::string header(bytes.begin(), bytes.begin() + long(used));
  EXPECT_EQ(std::sscanf(header.c_str(), "P6\n%zu %zu\n255\n", &p.width, &p.height), 2) << header;
  p.pixels.assign(bytes.begin() + long(used), bytes.end());
  EXPECT_EQ(p.pixels.size(), 3 * p.width * p.height);
  return p;
}

TEST(PolicyPictures, PaletteRunsThroughItsTellingRows) {
  struct Row {
    size_t index;
    uint8_t r, g, b;
  } rows[] = {{0, 128, 199, 248}, {32, 43, 138, 247}, {64, 53, 74, 200},   {96, 46, 29, 112},
              {127, 12, 12, 14},  {128, 11, 11, 11},  {129, 14, 11, 11},   {160, 98, 0, 15},
              {192, 174, 10, 0},  {224, 228, 87, 42}, {256, 244, 169, 136}};
  for (const Row& r : rows) {
    EXPECT_EQ(policy::PALETTE[r.index][0], r.r) << r.index;
    EXPECT_EQ(policy::PALETTE[r.index][1], r.g) << r.index;
    EXPECT_EQ(policy::PALETTE[r.index][2], r.b) << r.index;
  }
  // Zero takes the middle row and 1 and -1 lie 64 rows to either side. Huge and infinite values
  // stop at the end rows 0 and 256, and NaN shares zero's row.
  EXPECT_EQ(policy::palette_index(0.0f), 128u);
  EXPECT_EQ(policy::palette_index(1.0f), 192u);  // 256 * 3/4
  EXPECT_EQ(policy::palette_index(-1.0f), 64u);
  EXPECT_EQ(policy::palette_index(1e9f), 256u);
  EXPECT_EQ(policy::palette_index(-INFINITY), 0u);
  EXPECT_EQ(policy::palette_index(std::nanf("")), 128u);
}

TEST(PolicyPictures, LayersHaveTheirSizesAndTiles) {
  auto net = std::make_unique<policy::PolicyNetwork>();
  net->reset();
  // Lanes 5-7 are never drawn; NaN draws as zero.
  net->w2[0][0][0][5] = 100.0f;
  // Element 39 is 8 * 4 + 7, lane 7 of the last kernel row. Were it drawn, its pixel would differ
  // from the uniform 11 expected below.
  net->w3[7][15][15][39] = -100.0f;
  net->w4[3][2][1][0] = std::nanf("");
  const std::string path = policytest::temp_path("layer");
  struct Case {
    unsigned layer;
    size_t width, height;
  } cases[] = {{1, 179, 95}, {2, 275, 767}, {3, 95, 767}, {4, 95, 767}};
  // Tiles are 5 pixels plus a separating line, with no line after the last: 179 = 6 * 30 - 1, 95 =
  // 6 * 16 - 1, 275 = 6 * 46 - 1 and 767 = 6 * 128 - 1.
  for (const Case& c : cases) {
    // Making the converter unavailable leaves the PPM on disk, which is how the test gets at the
    // raw pixels.
    IoStatus e = without_converter([&] { return net->save_image(path, c.layer); });
    ASSERT_TRUE(e.has_value()) << "no converter is an error";
    const Ppm p = read_ppm(path + ".ppm");
    ASSERT_EQ(p.width, c.width) << c.layer;
    ASSERT_EQ(p.height, c.height) << c.layer;
    for (size_t y = 0; y < p.height; y++)
      for (size_t x = 0; x < p.width; x++) {
        const bool line = x % 6 == 5 || y % 6 == 5;
        // Lines are black. A zero weight takes palette row 128, which is 11 in all three channels.
        const uint8_t want = line ? 0 : 11;
        const uint8_t* px = p.at(x, y);
        ASSERT_TRUE(px[0] == want && px[1] == want && px[2] == want) << c.layer << " at " << x << "," << y;
      }
    // Every layer uses the same path, so a leftover picture could be mistaken for the next
    // layer's.
    std::remove((path + ".ppm").c_str());
  }

  // One tile: w2[1][2][3] is tile row 18, column 3; element (y, x) = (4, 1).
  net->w2[1][2][3][8 * 4 + 1] = 1.0f;
  ASSERT_TRUE(without_converter([&] { return net->save_image(path, 2); }).has_value());
  const Ppm p = read_ppm(path + ".ppm");
  // Tile row 18 is 16 * 1 + 2, so the pixel is x = 19, y = 112. Its weight of 1 maps to palette
  // row 192.
  const uint8_t* px = p.at(6 * 3 + 1, 6 * 18 + 4);
  EXPECT_EQ(px[0], policy::PALETTE[192][0]);
  EXPECT_EQ(px[1], policy::PALETTE[192][1]);
  EXPECT_EQ(px[2], policy::PALETTE[192][2]);
  std::remove((path + ".ppm").c_str());
}

TEST(PolicyPictures, ConverterMakesThePngAndLinksAreReplaced) {
  auto net = policytest::random_network(31);
  const std::string path = policytest::temp_path("-picture");  // a leading "-" in the name is no option
  // Without `convert` on the machine only this block is skipped; the link checks below still run.
  if (std::system("command -v convert >/dev/null 2>&1") == 0) {
    ASSERT_FALSE(net->save_image(path, 1).has_value());
    EXPECT_FALSE(exists(path + ".ppm"));
    const std::vector<uint8_t> png = read_file<test::Bytes>(path + ".png");
    ASSERT_GT(png.size(), 8u);
    // A PNG signature is eight bytes and has the letters "PNG" from byte 1 on.
    EXPECT_EQ(png[1], 'P');
    std::remove((path + ".png").c_str());
  }
  // A link planted at the picture's name is replaced, never written through.
  const std::string target = policytest::temp_path("target");
  // The target is never created here, so its existence later would mean the picture was written
  // through the link.
  ASSERT_EQ(symlink(target.c_str(), (path + ".ppm").c_str()), 0);
  // Without a converter the PPM stays, and only the converter's start fails.
  const IoStatus e = test::without_converter([&] { return net->save_image(path, 3); });
  ASSERT_TRUE(e.has_value());
  // ENOENT pins the error to the missing converter program rather than to writing the PPM.
  EXPECT_EQ(e->os_code, ENOENT);
  EXPECT_FALSE(exists(target));
  struct stat st;
  // lstat examines the name itself, where stat would follow a link and hide that it was still
  // there.
  ASSERT_EQ(lstat((path + ".ppm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::remove((path + ".ppm").c_str());
  // Only layers 1 to 4 have pictures, so 5 must return an error.
  EXPECT_TRUE(net->save_image(path, 5).has_value());
}

}  // namespace
}  // namespace corvane
