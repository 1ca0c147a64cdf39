// The policy commands of the command loop: lp, ls and ip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_files.h"
#include "test_front_engine.h"
#include "test_loop_fixture.h"
#include "test_policy_support.h"
#include "uci.h"

namespace corvane {
namespace {

using test::exists;

using PolicyCommands = test::LoopFixture;

TEST_F(PolicyCommands, LpReplacesTheNetworkOrRefusesTheFile) {
  const uint64_t built_in = policy::built_in()->checksum();
  EXPECT_EQ(loop.policy_network->checksum(), built_in);
  EXPECT_FALSE(run("lp"));  // no file named: nothing happens

  auto net = policytest::random_network(41);
  const std::string path = policytest::temp_path("lp.zelm");
  ASSERT_FALSE(net->save(path));
  ASSERT_FALSE(run("lp " + path));
  EXPECT_EQ(std::memcmp(loop.policy_network.get(), net.get(), sizeof *net), 0);

  // Diverged weights are refused with their reason; the network in use stays.
  const uint64_t loaded = loop.policy_network->checksum();
  net->cb1[3][9] = std::nanf("");
  ASSERT_FALSE(net->save(path));
  IoStatus e = run("lp " + path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "policy weights are not all finite");
  EXPECT_EQ(loop.policy_network->checksum(), loaded);
  std::remove(path.c_str());
  e = run("lp " + path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, IoError::Kind::NotFound);
}

TEST_F(PolicyCommands, IpPutsTheLayerBeforeTheFileName) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no converter";
  const std::string dir = policytest::temp_path("ip");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_FALSE(run("ip " + dir + "/net"));
  for (const char* layer : {"1", "2", "3"}) {
    const std::string png = dir + "/" + layer + "-net.png";
    EXPECT_TRUE(exists(png)) << png;
    EXPECT_FALSE(exists(dir + "/" + layer + "-net.ppm"));
    std::remove(png.c_str());
  }
  EXPECT_FALSE(exists(dir + "/4-net.png"));
  rmdir(dir.c_str());
}

TEST(PolicyProgram, LsWritesWithoutFlagsAndFailedLpEndsTheProgram) {
  test::Engine e;
  e.send("position startpos moves e2e4");
  e.send("ls");
  e.send("lp /nonexistent/policy.zelm");
  e.send("isready");  // never answered
  EXPECT_EQ(e.finish(), 1);
  EXPECT_EQ(e.out, "");
  EXPECT_NE(e.err.find("\x1b[2m"), std::string::npos);  // the table
  EXPECT_TRUE(
      e.err.ends_with("Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n"))
      << e.err;
}

}  // namespace
}  // namespace corvane
