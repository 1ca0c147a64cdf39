// The training and weight-file commands as a person at a terminal meets
// them: prompts byte for byte, defaults, caps, loading and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "default.h"
#include "nnue.h"
#include "test_files.h"
#include "test_front_engine.h"
#include "test_train_support.h"

namespace corvane {
namespace {

using test::Engine;
using test::exists;
using test::read_file;
using test::temp_dir;

// A prompt with a default, and the confirmation after its answer.
std::string defaulted(const std::string& label, const std::string& shown, const std::string& used) {
  return label + "\x1b[s\x1b[2m" + shown + "\x1b[22m\x1b[u" + "\x1b[A\x1b[18G" + used + "\x1b[K\n";
}

TEST(FrontTrain, TrainWithoutATerminalDoesNothingAndReadsNothing) {
  Engine e;
  e.send("train");
  e.send("refine");
  e.send("fen");
  EXPECT_EQ(e.line().value_or(""), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(e.finish(), 0);
  EXPECT_EQ(e.err, "");
}

TEST(FrontTrain, TrainPromptsThenLoadTheCheckpoint) {
  const std::string dir = temp_dir();
  traintest::write_lines(dir + "data.txt", traintest::material_lines(256, 23));
  Engine e;
  e.send("eval");
  const std::string before = e.line().value_or("");
  e.send("isatty stderr true");
  e.send("train");
  // Path, prefix, four defaults (an answer that does not parse and one that
  // is not finite among them), two threads, batch 64, default seed, three
  // epochs.
  for (const std::string& answer :
       {dir + "data.txt", dir, std::string(""), std::string("x"), std::string("inf"), std::string(""),
        std::string("2"), std::string("64"), std::string(""), std::string("3")})
    e.send(answer);
  e.send("isatty stderr false");
  e.send("load " + dir + "epoch-002");
  e.send("eval");
  const std::string after = e.line(120).value_or("");
  EXPECT_EQ(e.finish(), 0);
  const std::string prompts =
      "  Input path:    "
      "  Output prefix: " +
      defaulted("  Learning rate: ", "0.015625", "0.015625") +
      defaulted("  Beta:          ", "0.875", "0.875") +
      defaulted("  Gamma:         ", "0.96875", "0.96875") + defaulted("  1/Epsilon:     ", "4096", "4096") +
      defaulted("  Thread count:  ", "1", "2") + defaulted("  Batch size:    ", "16384", "64") +
      defaulted("  RNG seed:      ", "0", "0") + defaulted("  Epochs:        ", "0", "3");
  ASSERT_GE(e.err.size(), prompts.size());
  EXPECT_EQ(e.err.substr(0, prompts.size()), prompts);
  EXPECT_NE(e.err.find("  2    "), std::string::npos);  // the last epoch's line
  EXPECT_TRUE(exists(dir + "epoch-002.nnue"));
  EXPECT_NE(read_file(dir + "history").find("Thread count:    2\n"), std::string::npos);
  // The loaded weights evaluate the start position differently.
  EXPECT_FALSE(after.empty());
  EXPECT_NE(before, after);
}

// Input that ends at a prompt leaves the rest unanswered: the command is
// abandoned (no defaults for what was not asked, nothing trained or written)
// and the program ends as at the end of input. Each case names the prompt
// left waiting. The data would do for the default batch, so a dialogue that
// went on with defaults would train.
TEST(FrontTrain, EndOfInputAtAPromptAbandonsTheCommand) {
  const std::string data = traintest::write_lines(temp_dir() + "data", traintest::material_lines(16384, 23));
  auto waiting = [](const std::string& label, const std::string& shown) {
    return label + "\x1b[s\x1b[2m" + shown + "\x1b[22m\x1b[u\n";
  };
  const struct {
    std::string command;
    std::vector<std::string> answers;  // "data" is the data file, "out" a path in a fresh directory
    std::string left_waiting;
  } cases[] = {
      {"train", {}, "  Input path:    \n"},
      {"train", {"data", "out"}, waiting("  Learning rate: ", "0.015625")},
      {"train", {"data", "out", "", "", "", "", "", "", ""}, waiting("  Epochs:        ", "32")},
      {"refine", {"data", "out", "", "", ""}, waiting("  1/Epsilon:     ", "4096")},
      {"selfplay positions", {"out"}, waiting("  Num processes:    ", "1")},
      {"selfplay moves", {"out", "1", "4", "no", "5"}, "  PRNG seed:        \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " after " + std::to_string(c.answers.size()) + " answers");
    const std::string dir = temp_dir();
    Engine e;
    e.send("isatty stderr true");
    e.send(c.command);
    for (const std::string& a : c.answers) e.send(a == "data" ? data : a == "out" ? dir + "run-" : a);
    EXPECT_EQ(e.finish(300), 0);
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(e.err.ends_with(c.left_waiting)) << e.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

TEST(FrontTrain, ThreadCountIsCappedAndSetsTheBatchDefault) {
  Engine e;
  e.send("isatty stderr true");
  e.send("train");
  // Answers up to the batch size; a missing file then ends the program.
  for (const char* answer :
       {"/nonexistent-corvane/data", "/nonexistent-corvane/", "", "", "", "", "100000", "", "", ""})
    e.send(answer);
  EXPECT_EQ(e.finish(), 1);
  EXPECT_NE(e.err.find(defaulted("  Thread count:  ", "1", "256")), std::string::npos) << e.err;
  EXPECT_NE(e.err.find(defaulted("  Batch size:    ", "16384", "16384")), std::string::npos);
  EXPECT_NE(e.err.find(defaulted("  Epochs:        ", "32", "32")), std::string::npos);
}

TEST(FrontTrain, LoadOfAMissingFileEndsTheProgram) {
  Engine e;
  e.send("load /nonexistent-corvane/net");
  e.send("fen");
  EXPECT_EQ(e.finish(), 1);
  EXPECT_EQ(e.out, "");
  EXPECT_NE(e.err.find("No such file or directory"), std::string::npos) << e.err;
}

// Every file read by name must be a regular file: the open of a FIFO
// without a writer would wait for ever (no later command is read), so it is
// refused, as a directory is, with its name.
TEST(FrontTrain, FilesReadByNameMustBeRegular) {
  const std::string dir = temp_dir();
  ASSERT_EQ(mkfifo((dir + "f").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "f.nnue").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "d").c_str(), 0700), 0);
  const struct {
    std::vector<std::string> lines;
    std::string named;
  } cases[] = {
      {{"lp " + dir + "f"}, dir + "f"},
      {{"policy " + dir + "f"}, dir + "f"},
      {{"stat " + dir + "f"}, dir + "f"},
      {{"stat " + dir + "d"}, dir + "d"},
      {{"load " + dir + "f"}, dir + "f.nnue"},
      {{"isatty stderr true", "train", dir + "f", dir, "", "", "", "", "", "64", "", "3"}, dir + "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    Engine e;
    for (const std::string& line : c.lines) e.send(line);
    e.send("isready");
    EXPECT_EQ(e.finish(), 1);
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(
        e.err.ends_with("Error: Custom { kind: Other, error: \"" + c.named + " is not a regular file\" }\n"))
        << e.err;
  }
}

TEST(FrontTrain, SaveDefaultAndTwelvePicturesInOrder) {
  const std::string dir = temp_dir();
  // A converter that only logs its input file.
  const std::string log = dir + "converted";
  std::ofstream(dir + "convert") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  chmod((dir + "convert").c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", (dir + ":" + saved).c_str(), 1);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.c_str()), 0);  // "save default" writes to the working directory
  Engine e;
  ASSERT_EQ(chdir(cwd), 0);
  setenv("PATH", saved.c_str(), 1);
  e.send("save image " + dir + "net");
  e.send("save nothing");
  e.send("save default");
  EXPECT_EQ(e.finish(60), 0);
  // The bare image of the built-in network.
  const std::string image = read_file(dir + "default.nnue");
  ASSERT_EQ(image.size(), sizeof(nnue::Network));
  EXPECT_EQ(std::memcmp(image.data(), default_::DEFAULT_NETWORK, image.size()), 0);
  std::string want;
  for (const char* body : {"all", "0", "1", "2", "3", "4"})
    for (const char* scale : {"indp", "unif"})
      want += "ppm:" + dir + "net-fst-" + scale + "-" + body + ".ppm\n";
  EXPECT_EQ(read_file(log), want);
  EXPECT_FALSE(exists(dir + "net-fst-indp-all.ppm"));  // removed after conversion
}

// "save default" on a full disk: the program ends with an error naming the
// file, and the default.nnue that was there stays whole beside no leftover.
TEST(FrontTrain, SaveDefaultOnAFullDiskKeepsTheEarlierFile) {
  const test::TempDir dir;
  test::write_file(dir / "default.nnue", "earlier");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  std::optional<Engine> e;
  {
    const test::FileSizeLimit full(1 << 20);
    e.emplace();
  }
  ASSERT_EQ(chdir(cwd), 0);
  e->send("save default");
  e->send("isready");  // never answered
  EXPECT_EQ(e->finish(), 1);
  EXPECT_EQ(e->out, "");
  EXPECT_EQ(e->err,
            "Error: Os { code: 27, kind: FileTooLarge, message: \"default.nnue: File too large\" }\n");
  EXPECT_EQ(read_file(dir / "default.nnue"), "earlier");
  EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"default.nnue"});
}

}  // namespace
}  // namespace corvane
