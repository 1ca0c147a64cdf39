// Weight files: framing, checksum, errors, the built-in image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "default.h"
#include "nnue.h"
#include "test_eval_support.h"
#include "test_files.h"

namespace corvane {
namespace {

// Checks weight files from both sides: networks are saved, the bytes on disk are compared or
// altered, and the loader must give back either the identical image or an error. The framing
// assumed throughout is four magic bytes, the raw bytes of nnue::Network and an eight-byte
// checksum, so offsets are written as 4 + IMAGE + n. Most tests build their own seeded network.
// Those that use the process-wide NETWORK save or compare it and do not change it.
constexpr size_t IMAGE = sizeof(nnue::Network);

std::string temp_path(const std::string& name) { return test::temp_path("eval", name); }

using test::read_file;
using test::write_file;

// A network whose every byte matters, padding included.
std::unique_ptr<nnue::Network> sample_network() {
  auto net = evaltest::random_network(3);
  // The padding pattern varies with head and position: head 0 starts at 0xa5, head 3 at 0xa8.
  // Padding that a save or load dropped, zeroed or shifted then shows up in the memcmp of whole
  // images.
  for (size_t h = 0; h < nnue::HEADS; h++)
    for (size_t i = 0; i < sizeof net->hd[h].pad; i++) net->hd[h].pad[i] = uint8_t(0xa5 + h + i);
  return net;
}

TEST(EvalWeights, ChecksumCarriesAroundTheEnd) {
  EXPECT_EQ(nnue::checksum(std::vector<uint8_t>(64, 0).data(), 64), 0u);
  // Words 2^32 - 1 and 2: A = 2 after the second word, B = (2^32 - 1) + 2 with
  // its carry added back = 2.
  const uint32_t words[2] = {0xffffffffu, 2};
  EXPECT_EQ(nnue::checksum(words, 8), (uint64_t(2) << 32) | 2);
  const uint32_t one[3] = {1, 2, 3};  // A: 1, 3, 6; B: 1, 4, 10
  // Unequal sums show which half is which: B = 10 goes in the upper 32 bits, A = 6 in the lower.
  // The length is in bytes, so three words are 12.
  EXPECT_EQ(nnue::checksum(one, 12), (uint64_t(10) << 32) | 6);
}

TEST(EvalWeights, SaveThenLoadGivesTheSameImage) {
  auto net = sample_network();
  const std::string path = temp_path("roundtrip.nnue");
  // Saving returns an optional error, so an empty result means success.
  ASSERT_FALSE(net->save(path).has_value());
  std::vector<uint8_t> bytes = read_file<test::Bytes>(path);
  ASSERT_EQ(bytes.size(), 4 + IMAGE + 8);
  EXPECT_EQ(std::memcmp(bytes.data(), "CORV", 4), 0);
  const uint64_t sum = net->checksum();
  // The checksum is stored low byte first: offset 4 + IMAGE holds the lowest byte of A, and the
  // last byte of the file the highest byte of B.
  for (int i = 0; i < 8; i++) EXPECT_EQ(bytes[4 + IMAGE + i], uint8_t(sum >> (8 * i)));

  nnue::LoadResult r = nnue::Network::load(path);
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(std::memcmp(r.network.get(), net.get(), IMAGE), 0);

  // Bytes after the checksum are never read.
  bytes.insert(bytes.end(), {1, 2, 3});
  write_file(path, bytes);
  r = nnue::Network::load(path);
  ASSERT_FALSE(r.error.has_value());
  EXPECT_EQ(std::memcmp(r.network.get(), net.get(), IMAGE), 0);
  std::remove(path.c_str());
}

TEST(EvalWeights, DamagedFilesAreRefused) {
  auto net = sample_network();
  const std::string path = temp_path("damaged.nnue");
  ASSERT_FALSE(net->save(path).has_value());
  const std::vector<uint8_t> good = read_file<test::Bytes>(path);

  // The flips hit the edges of each region, so a checksum that missed the first or last byte of
  // the image would be noticed.
  struct Case {
    const char* what;
    size_t offset;  // byte whose bit 0 or 7 is flipped
    uint8_t mask;
    const char* message;
  } cases[] = {
      {"magic", 0, 0x01, "missing signature"},
      {"first weight", 4, 0x01, "checksum mismatch"},
      {"last padding byte", 4 + IMAGE - 1, 0x80, "checksum mismatch"},
      {"stored A", 4 + IMAGE, 0x01, "checksum mismatch"},
      {"stored B", 4 + IMAGE + 7, 0x80, "checksum mismatch"},
  };
  for (const Case& c : cases) {
    // Each case starts from the undamaged bytes, so exactly one bit is wrong at a time.
    std::vector<uint8_t> bytes = good;
    bytes[c.offset] ^= c.mask;
    write_file(path, bytes);
    nnue::LoadResult r = nnue::Network::load(path);
    ASSERT_TRUE(r.error.has_value()) << c.what;
    EXPECT_FALSE(r.network) << c.what;
    // Kind Other marks a file that was read in full but refused for its content; the short files
    // below give UnexpectedEof instead.
    EXPECT_EQ(r.error->kind, IoError::Kind::Other) << c.what;
    EXPECT_EQ(r.error->message, c.message) << c.what;
  }

  // Short files end inside one of the three exact reads.
  for (size_t len : {size_t(0), size_t(3), size_t(4), size_t(4 + IMAGE - 1), 4 + IMAGE, 4 + IMAGE + 7}) {
    // Lengths 0 and 3 end in the magic, 4 and 4 + IMAGE - 1 in the image, 4 + IMAGE and 4 + IMAGE
    // + 7 in the checksum.
    write_file(path, std::vector<uint8_t>(good.begin(), good.begin() + long(len)));
    nnue::LoadResult r = nnue::Network::load(path);
    ASSERT_TRUE(r.error.has_value()) << len;
    EXPECT_EQ(r.error->kind, IoError::Kind::UnexpectedEof) << len;
  }
  std::remove(path.c_str());

  // The file has just been removed, so this load fails at opening and must pass on the system's
  // error code.
  nnue::LoadResult r = nnue::Network::load(path);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->os_code, ENOENT);
}

// Weights of a diverged training, framed and summed correctly, are refused:
// every evaluation would be meaningless. Padding holds no number.
TEST(EvalWeights, NonFiniteWeightsAreRefused) {
  const std::string path = temp_path("diverged.nnue");
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    const char* what;
    void (*spoil)(nnue::Network&, float);
    float value;
  } cases[] = {
      {"first weight", [](nnue::Network& n, float v) { n.rn[0].w1[0][0][0] = v; }, nan},
      {"hidden bias", [](nnue::Network& n, float v) { n.rn[4].b1[255] = v; }, -inf},
      {"second layer", [](nnue::Network& n, float v) { n.hd[2].w2[7][1][3] = v; }, inf},
      {"output weight", [](nnue::Network& n, float v) { n.hd[3].w3[7] = v; }, nan},
      {"intermediate bias", [](nnue::Network& n, float v) { n.hd[1].b2[0] = v; }, inf},
      {"last weight", [](nnue::Network& n, float v) { n.hd[3].b3 = v; }, nan},
  };
  for (const auto& c : cases) {
    auto net = sample_network();
    c.spoil(*net, c.value);
    // Saving accepts the spoiled weights and sums them as they are, so the refusal below comes
    // from the finiteness check and not from the checksum.
    ASSERT_FALSE(net->save(path).has_value());
    nnue::LoadResult r = nnue::Network::load(path);
    ASSERT_TRUE(r.error.has_value()) << c.what;
    EXPECT_FALSE(r.network) << c.what;
    EXPECT_EQ(r.error->message, "value weights are not all finite") << c.what;
  }
  auto net = sample_network();
  // A NaN bit pattern in the padding must still load, so the check has to go through the weight
  // fields rather than treat the whole image as floats.
  std::memcpy(net->hd[3].pad, &nan, sizeof nan);
  ASSERT_FALSE(net->save(path).has_value());
  EXPECT_TRUE(nnue::Network::load(path).network);
  std::remove(path.c_str());
}

using EvalWeightsCurrent = evaltest::NetworkGuard;

TEST_F(EvalWeightsCurrent, FailedLoadLeavesTheCurrentNetwork) {
  const std::string path = temp_path("bad.nnue");
  // The file has the full length, so it is refused for its signature and not as too short.
  write_file(path, std::vector<uint8_t>(4 + IMAGE + 8, 0));  // no magic
  const uint64_t before = nnue::NETWORK.checksum();
  EXPECT_TRUE(nnue::Network::load(path).error.has_value());
  EXPECT_EQ(nnue::NETWORK.checksum(), before);
  std::remove(path.c_str());
}

TEST(EvalWeights, BuiltInImageIsTheCurrentNetworkAndSavesBare) {
  static_assert(alignof(decltype(default_::VALUE_ALIGNED)) == 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(default_::DEFAULT_NETWORK) % 32, 0u);
  // This holds only while NETWORK is as it was at program start, so tests that install another
  // network must put it back, as NetworkGuard does.
  EXPECT_EQ(std::memcmp(&nnue::NETWORK, default_::DEFAULT_NETWORK, IMAGE), 0);

  const std::string dir = temp_path("cwd");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // save_default takes no path and writes default.nnue into the working directory, hence the move
  // to a private one.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  IoStatus e = nnue::NETWORK.save_default();
  std::vector<uint8_t> bytes = read_file<test::Bytes>("default.nnue");
  nnue::LoadResult r = nnue::Network::load("default.nnue");
  std::remove("default.nnue");
  // The results are only collected up to here and asserted after the return to the old directory.
  // A failed ASSERT leaves the test at once and would strand later tests in the wrong directory.
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir.c_str());

  ASSERT_FALSE(e.has_value());
  ASSERT_EQ(bytes.size(), IMAGE);
  EXPECT_EQ(std::memcmp(bytes.data(), default_::DEFAULT_NETWORK, IMAGE), 0);
  ASSERT_TRUE(r.error.has_value());
  // The default file is the bare image without magic or checksum, so the ordinary loader refuses
  // it.
  EXPECT_EQ(r.error->message, "missing signature");
}

TEST(EvalWeights, SaveReportsTheOpenErrorNamingTheFile) {
  const std::string path = temp_path("no-such-dir") + "/x.nnue";
  IoStatus e = nnue::NETWORK.save(path);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->os_code, ENOENT);
  EXPECT_EQ(e->message, path + ": No such file or directory");
}

// A disk that fills up during a save: the error names the file, the earlier
// file stays whole and no temporary is left beside it.
TEST(EvalWeights, FailedSaveLeavesTheEarlierFile) {
  const test::TempDir dir;
  const std::string path = dir / "net.nnue";
  auto earlier = sample_network();
  ASSERT_FALSE(earlier->save(path).has_value());
  IoStatus e;
  {
    // The limit of 1 MiB is smaller than a weight file, so the save fails partway. The inner scope
    // lifts it before the checks below.
    const test::FileSizeLimit full(1 << 20);
    e = nnue::NETWORK.save(path);
  }
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->os_code, EFBIG);
  EXPECT_EQ(e->message, path + ": File too large");
  nnue::LoadResult r = nnue::Network::load(path);
  ASSERT_TRUE(r.network);
  // The failed save was of NETWORK, not of the sample, so a replaced file would show a different
  // checksum.
  EXPECT_EQ(r.network->checksum(), earlier->checksum());
  EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"net.nnue"});
}

// A link at the name is replaced by the file, never written through; a
// directory or a FIFO there is no file to replace.
TEST(EvalWeights, SaveReplacesALinkAndNothingElse) {
  const test::TempDir dir;
  const std::string outside = dir / "outside", link = dir / "link.nnue";
  write_file(outside, "keep");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_FALSE(nnue::NETWORK.save(link).has_value());
  EXPECT_EQ(read_file(outside), "keep");
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(nnue::Network::load(link).network);

  const std::string sub = dir / "sub.nnue", fifo = dir / "fifo.nnue";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  IoStatus e = nnue::NETWORK.save(sub);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, sub + ": Is a directory");
  e = nnue::NETWORK.save(fifo);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, fifo + " is not a regular file");
  // The refused FIFO must still be in place, not removed or replaced.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The full listing also shows that neither the successful save nor the refused ones left a
  // temporary file.
  EXPECT_EQ(test::names_in(dir.path),
            (std::vector<std::string>{"fifo.nnue", "link.nnue", "outside", "sub.nnue"}));
}

}  // namespace
}  // namespace corvane
