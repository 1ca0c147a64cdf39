// Policy weight files: framing, damage, refused weights, the built-in image.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "default.h"
#include "policy.h"
#include "test_files.h"
#include "test_policy_support.h"

namespace corvane {
namespace {

// Exercises the policy weight file format through full round trips on disk: a network is saved,
// its bytes are read back raw or altered, and loading must either return the same image or refuse
// it with a specific error. A file is a four-byte signature, the raw memory of the network and an
// eight-byte checksum, so offsets below are written as 4 plus a position in the struct. Damage to
// the framing and weights that are intact but unusable are tested apart, because different checks
// catch them. The last test holds the compiled-in network to the same rules without any file.
constexpr size_t IMAGE = sizeof(policy::PolicyNetwork);

using test::read_file;
using test::write_file;

// A network whose every byte matters, padding included.
std::unique_ptr<policy::PolicyNetwork> sample_network() {
  auto net = policytest::random_network(5);
  // Distinct nonzero padding makes a save or load that skips these floats show up in the byte
  // comparisons.
  for (size_t i = 0; i < 6; i++) net->pad[i] = float(i + 1);
  return net;
}

TEST(PolicyWeights, SaveThenLoadIsByteIdentical) {
  auto net = sample_network();
  const std::string path = policytest::temp_path("roundtrip.zelm");
  ASSERT_FALSE(net->save(path).has_value());
  const std::vector<uint8_t> bytes = read_file<test::Bytes>(path);
  // 4 + 2169856 + 8: the literal pins the size of the struct too, so a changed layout fails here.
  ASSERT_EQ(bytes.size(), 2169868u);
  EXPECT_EQ(std::memcmp(bytes.data(), "CORV", 4), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 4, net.get(), IMAGE), 0);
  const uint64_t sum = net->checksum();
  // The checksum is stored low byte first: i = 5 checks bits 40 to 47.
  for (int i = 0; i < 8; i++) EXPECT_EQ(bytes[4 + IMAGE + i], uint8_t(sum >> (8 * i)));

  policy::LoadResult r = policy::PolicyNetwork::load(path);
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(std::memcmp(r.network.get(), net.get(), IMAGE), 0);
  ASSERT_FALSE(r.network->save(path).has_value());
  EXPECT_EQ(read_file<test::Bytes>(path), bytes);

  // All zero with checksum 0 is a valid file.
  net->reset();
  // The trailer is then eight zero bytes, which the loader must not take for a missing checksum.
  EXPECT_EQ(net->checksum(), 0u);
  ASSERT_FALSE(net->save(path).has_value());
  EXPECT_FALSE(policy::PolicyNetwork::load(path).error.has_value());
  std::remove(path.c_str());
}

TEST(PolicyWeights, DamagedFilesAreRefused) {
  auto net = sample_network();
  const std::string path = policytest::temp_path("damaged.zelm");
  ASSERT_FALSE(net->save(path).has_value());
  const std::vector<uint8_t> good = read_file<test::Bytes>(path);

  struct Case {
    const char* what;
    size_t offset;
    uint8_t mask;
    const char* message;
  } cases[] = {
      {"magic", 3, 0x01, "missing signature"},
      {"first weight", 4, 0x01, "checksum mismatch"},
      {"a w2 tap", 4 + offsetof(policy::PolicyNetwork, w2) + 4 * 18 + 2, 0x10, "checksum mismatch"},
      {"last padding byte", 4 + IMAGE - 1, 0x80, "checksum mismatch"},
      {"stored checksum", 4 + IMAGE + 5, 0x04, "checksum mismatch"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // XOR with a nonzero mask always changes the byte, whatever the weights are; offset 3 turns
    // the V of the signature into W.
    bytes[c.offset] ^= c.mask;
    write_file(path, bytes);
    policy::LoadResult r = policy::PolicyNetwork::load(path);
    ASSERT_TRUE(r.error.has_value()) << c.what;
    EXPECT_FALSE(r.network) << c.what;
    EXPECT_EQ(r.error->message, c.message) << c.what;
  }
  // Short files fail in the read, never at the checksum.
  for (size_t len : {size_t(2), size_t(4), size_t(4 + IMAGE - 1), 4 + IMAGE, 4 + IMAGE + 7}) {
    // The cuts fall inside the signature, right after it, one byte before the image ends, right
    // after the image, and one byte before the checksum ends.
    write_file(path, std::vector<uint8_t>(good.begin(), good.begin() + long(len)));
    policy::LoadResult r = policy::PolicyNetwork::load(path);
    ASSERT_TRUE(r.error.has_value()) << len;
    EXPECT_EQ(r.error->kind, IoError::Kind::UnexpectedEof) << len;
  }
  std::remove(path.c_str());
  // The file was just removed, so this load must report the system's error code.
  policy::LoadResult r = policy::PolicyNetwork::load(path);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->os_code, ENOENT);
}

// Well-framed files whose weights the forward pass cannot use.
TEST(PolicyWeights, UnusableWeightsAreRefused) {
  const std::string path = policytest::temp_path("unusable.zelm");
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer.
    void (*spoil)(policy::PolicyNetwork&);
    const char* message;
  } cases[] = {
      {"NaN gate weight", [](policy::PolicyNetwork& n) { n.gw5[6][127][127] = std::nanf(""); },
       "policy weights are not all finite"},
      {"infinite bias", [](policy::PolicyNetwork& n) { n.gb1[33] = -std::numeric_limits<float>::infinity(); },
       "policy weights are not all finite"},
      {"w2 lane 5", [](policy::PolicyNetwork& n) { n.w2[7][15][45][8 * 4 + 5] = 0.25f; },
       "policy kernel lanes 5-7 are not zero"},
      {"w4 lane 7", [](policy::PolicyNetwork& n) { n.w4[0][0][0][7] = -1e-30f; },
       "policy kernel lanes 5-7 are not zero"},
  };
  for (const Case& c : cases) {
    auto net = sample_network();
    c.spoil(*net);
    // Saving after the spoiling gives the file a matching checksum, so only the check of the
    // weights themselves can refuse it. Index 8 * 4 + 5 is lane 5 of its group of eight, and
    // -1e-30 shows that lanes must be exactly zero, not merely small.
    ASSERT_FALSE(net->save(path).has_value());
    policy::LoadResult r = policy::PolicyNetwork::load(path);
    ASSERT_TRUE(r.error.has_value()) << c.what;
    EXPECT_EQ(r.error->message, c.message) << c.what;
  }
  std::remove(path.c_str());
}

TEST(PolicyWeights, BuiltInImageIsUsable) {
  static_assert(alignof(decltype(default_::POLICY_ALIGNED)) == 32);
  // The assertion above covers the declared type; this one covers the address the image really has
  // at run time.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(default_::DEFAULT_POLICY) % 32, 0u);
  auto net = policy::built_in();
  EXPECT_EQ(std::memcmp(net.get(), default_::DEFAULT_POLICY, IMAGE), 0);
  EXPECT_EQ(net->defect(), nullptr);
  for (float p : net->pad) EXPECT_EQ(p, 0.0f);
}

}  // namespace
}  // namespace corvane
