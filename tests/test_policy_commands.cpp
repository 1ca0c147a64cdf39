// The policy commands of the command loop: lp, ls, ip and policy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "import.h"
#include "state.h"
#include "test_files.h"
#include "test_front_engine.h"
#include "test_loop_fixture.h"
#include "test_policy_support.h"
#include "test_support.h"
#include "uci.h"

namespace corvane {
namespace {

using test::exists;

using PolicyCommands = test::LoopFixture;

// An IoStatus converts to true when it holds an error, so EXPECT_FALSE on run means that the
// command succeeded.
TEST_F(PolicyCommands, LpReplacesTheNetworkOrRefusesTheFile) {
  const uint64_t built_in = policy::built_in()->checksum();
  EXPECT_EQ(loop.policy_network->checksum(), built_in);
  EXPECT_FALSE(run("lp"));  // no file named: nothing happens

  auto net = policytest::random_network(41);
  const std::string path = policytest::temp_path("lp.zelm");
  ASSERT_FALSE(net->save(path));
  ASSERT_FALSE(run("lp " + path));
  // Compares the whole object and not just its checksum, so the load must restore every byte that
  // save wrote.
  EXPECT_EQ(std::memcmp(loop.policy_network.get(), net.get(), sizeof *net), 0);

  // Diverged weights are refused with their reason; the network in use stays.
  const uint64_t loaded = loop.policy_network->checksum();
  // One NaN weight is enough. The save below still succeeds, so the refusal has to come from the
  // loading side.
  net->cb1[3][9] = std::nanf("");
  ASSERT_FALSE(net->save(path));
  IoStatus e = run("lp " + path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "policy weights are not all finite");
  EXPECT_EQ(loop.policy_network->checksum(), loaded);
  std::remove(path.c_str());
  // The same path, now deleted, gives an error of another kind: the file cannot be opened, as
  // opposed to opened and rejected.
  e = run("lp " + path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, IoError::Kind::NotFound);
}

TEST_F(PolicyCommands, IpPutsTheLayerBeforeTheFileName) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no converter";
  const std::string dir = policytest::temp_path("ip");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // The argument is a path prefix. The layer number goes in front of its last component, so
  // dir/net gives dir/1-net.png and not 1-dir/net.png.
  ASSERT_FALSE(run("ip " + dir + "/net"));
  for (const char* layer : {"1", "2", "3"}) {
    const std::string png = dir + "/" + layer + "-net.png";
    EXPECT_TRUE(exists(png)) << png;
    // The ppm is only a step towards the png and must be gone after the conversion.
    EXPECT_FALSE(exists(dir + "/" + layer + "-net.ppm"));
    std::remove(png.c_str());
  }
  EXPECT_FALSE(exists(dir + "/4-net.png"));
  // rmdir removes only an empty directory, which is why each png is deleted in the loop first.
  rmdir(dir.c_str());
}

TEST(PolicyProgram, LsWritesWithoutFlagsAndFailedLpEndsTheProgram) {
  test::Engine e;
  e.send("position startpos moves e2e4");
  e.send("ls");
  e.send("lp /nonexistent/policy.zelm");
  e.send("isready");  // never answered
  EXPECT_EQ(e.finish(), 1);
  // The board and table of ls go to standard error. Standard output stays empty also because the
  // failed lp ends the program before isready is read.
  EXPECT_EQ(e.out, "");
  EXPECT_NE(e.err.find("\x1b[2m"), std::string::npos);  // the table
  EXPECT_TRUE(
      e.err.ends_with("Error: Os { code: 2, kind: NotFound, message: \"/nonexistent/policy.zelm: No such "
                      "file or directory\" }\n"))
      << e.err;
}

// A moves file of n copies of the start position's line.
std::string start_moves(size_t n) {
  // Builds one line holding the start position with all its legal moves and repeats it, so the
  // positions are counted per line, duplicates included.
  const State s = State::startpos();
  std::vector<import::MoveToken> tokens;
  for (const Move& m : test::all_moves(s)) tokens.push_back({import::move_code(m, s.turn), 0});
  Result<MiniState> r = MiniState::from(s);
  std::string line, out;
  import::append_moves_line(line, r.value, tokens);
  for (size_t i = 0; i < n; i++) out += line;
  return out;
}

// Fewer positions than the first batch would give epochs without a batch,
// each writing its checkpoint and pictures, for ever: refused before the
// first epoch.
TEST(PolicyProgram, PolicyRefusesFewerPositionsThanABatch) {
  const std::string empty = policytest::temp_path("empty.moves");
  test::write_file(empty, "");
  test::Engine e;
  e.send("policy " + empty);
  EXPECT_EQ(e.finish(), 1);
  EXPECT_TRUE(e.err.ends_with("Error: Custom { kind: InvalidData, error: \"training file " + empty +
                              " holds 0 positions, fewer than one batch of 512\" }\n"))
      << e.err;
  std::remove(empty.c_str());

  const std::string few = policytest::temp_path("few.moves");
  const test::TempDir out;
  // 511 is one short of the batch of 512, and the second half of the test adds the missing
  // position to hit the limit exactly.
  test::write_file(few, start_moves(511));
  testing::internal::CaptureStderr();
  const IoStatus r = policy::train_policy(few, {2, out.path + "/", 512});
  // Ends the capture before the checks. GoogleTest allows one stderr capture at a time, so the
  // next CaptureStderr depends on this call.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "training file " + few + " holds 511 positions, fewer than one batch of 512");
  // No checkpoint on disk shows that the refusal came before the first epoch finished.
  EXPECT_FALSE(exists(out / "epoch-000.zelm"));
  // A whole batch trains.
  test::write_file(few, start_moves(512));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(policy::train_policy(few, {1, out.path + "/", 512}));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(exists(out / "epoch-000.zelm"));
  std::remove(few.c_str());
}

}  // namespace
}  // namespace corvane
