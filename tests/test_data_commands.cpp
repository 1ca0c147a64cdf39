// The "selfplay" dialogue and the "stat" command, driven in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import.h"
#include "nnue.h"
#include "state.h"
#include "test_data_helpers.h"
#include "test_front_engine.h"
#include "test_loop_fixture.h"
#include "uci.h"
#include "uci_internal.h"

using namespace corvane;

namespace {

// A prompter over fixed answer lines that records what it writes.
struct Dialogue {
  std::vector<std::string> lines;
  size_t read = 0;
  std::string written;
  uci::Prompter prompter;

  Dialogue(std::vector<std::string> answers, bool show) : lines(std::move(answers)) {
    prompter.in = [this](std::string& buf) {
      if (read < lines.size()) buf = lines[read++] + "\n";
      return IoStatus{};
    };
    prompter.out = [this](std::string_view text) { written.append(text); };
    prompter.show = show;
    prompter.column = 21;
  }
};

}  // namespace

TEST(DataCommands, SelfplayPromptsByteForByte) {
  Dialogue d({" out.pos ", "4", "1000", "Yes", "5.5", "17"}, true);
  std::optional<uci::SelfplayAnswers> a;
  ASSERT_FALSE(uci::ask_selfplay(d.prompter, false, a));
  ASSERT_TRUE(a);
  EXPECT_EQ(d.written,
            "  Output path:      "
            "  Num processes:    \x1b[s\x1b[2m1\x1b[22m\x1b[u\x1b[A\x1b[21G4\x1b[K\n"
            "  Size of dataset:  "
            "  Random startpos:  \x1b[s\x1b[2mno\x1b[22m\x1b[u\x1b[A\x1b[21Gyes\x1b[K\n"
            "  Tgt branch fact:  "
            "  PRNG seed:        \x1b[A\x1b[21G17\x1b[K\n");
  EXPECT_EQ(a->path, "out.pos");
  EXPECT_EQ(a->args.num_procs, 4);
  EXPECT_EQ(a->args.total_todo, 1000u);
  EXPECT_TRUE(a->args.rand_startpos);
  EXPECT_FALSE(a->args.gen_moves);
  EXPECT_EQ(a->args.branch_target, 5.5);
  EXPECT_EQ(a->seed, 17u);
}

TEST(DataCommands, SelfplayDefaultsAndAbandons) {
  struct Row {
    std::vector<std::string> answers;
    size_t read;  // answer lines consumed
    bool runs;
    uint8_t procs;
  } rows[] = {
      {{"p", "", "5", "", "3", "0"}, 6, true, 1},
      {{"p", "300", "5", "n", "3", "0"}, 6, true, 1},
      {{"p", "0", "5", "n", "3", "0"}, 2, false, 0},
      {{"p", "2", "0", "n", "3", "0"}, 3, false, 0},
      {{"p", "2", "-5", "n", "3", "0"}, 3, false, 0},
      {{"p", "2", "5", "n", "0", "0"}, 5, false, 0},
      {{"p", "2", "5", "n", "inf", "0"}, 5, false, 0},
      {{"p", "2", "5", "n", "nan", "0"}, 5, false, 0},
      {{"p", "2", "5", "n", "3x", "0"}, 5, false, 0},
      // A seed that does not parse abandons instead of ending the program.
      {{"p", "2", "5", "n", "3", "-1"}, 6, false, 0},
      {{"p", "2", "5", "n", "3", "18446744073709551616"}, 6, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answers[1] + "|" + row.answers[2] + "|" + row.answers[4] + "|" + row.answers[5]);
    // Without the flag nothing is written, but every answer is still read.
    Dialogue d(row.answers, false);
    d.lines.push_back("next command");
    std::optional<uci::SelfplayAnswers> a;
    ASSERT_FALSE(uci::ask_selfplay(d.prompter, true, a));
    EXPECT_EQ(d.written, "");
    EXPECT_EQ(d.read, row.read);
    ASSERT_EQ(a.has_value(), row.runs);
    if (a) {
      EXPECT_EQ(a->args.num_procs, row.procs);
      EXPECT_FALSE(a->args.rand_startpos);
      EXPECT_TRUE(a->args.gen_moves);
    }
  }
}

using DataCommandsStat = test::LoopFixture;

TEST_F(DataCommandsStat, StatSearchesEveryRecordAndStopsAtABadOne) {
  Result<MiniState> r = MiniState::from(State::startpos());
  ASSERT_TRUE(r);
  std::string good;
  import::append_positions_line(good, r.value);
  const std::string path = datatest::temp_path("stat.pos");
  datatest::write_file(path, good + good);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run("stat " + path));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("w1"), std::string::npos) << err;

  // A record that names two kings of one colour on top of each other.
  std::string bad = good;
  bad[5] = bad[4];
  datatest::write_file(path, good + bad);
  IoStatus e = run("stat " + path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message.substr(0, 3), "2: ");
  e = run("stat " + datatest::temp_path("missing.pos"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->os_code, ENOENT);
}

// The output path of "selfplay" names a file that holds something else: the
// program ends with an error naming it, and the file stays as it was.
TEST(DataCommandsProgram, SelfplayLeavesOtherFilesAlone) {
  const std::string weights = datatest::temp_path("weights.nnue"), notes = datatest::temp_path("notes.txt");
  ASSERT_FALSE(nnue::NETWORK.save(weights));
  datatest::write_file(notes, "first line\nlast line without a line feed");
  for (const std::string& path : {weights, notes}) {
    SCOPED_TRACE(path);
    const std::string before = datatest::read_file(path);
    test::Engine e;
    e.send("position fen 7k/8/5K2/8/8/8/8/5Q2 w - - 0 1");
    e.send("selfplay positions");
    e.send(path);
    for (const char* answer : {"1", "400", "no", "5", "1", "quit"}) e.send(answer);
    EXPECT_EQ(e.finish(), 1);
    EXPECT_TRUE(e.err.ends_with("Error: Custom { kind: Other, error: \"" + path +
                                " is not a file of positions lines (line 1 is not one)\" }\n"))
        << e.err;
    EXPECT_EQ(datatest::read_file(path), before);
    std::remove(path.c_str());
  }
}

// A file name with a blank: the commands take the first word (a prompt's
// answer the whole line), and the error names the file they looked for.
TEST(DataCommandsProgram, FileCommandsNameTheFileTheyLookedFor) {
  const test::TempDir dir;
  const struct {
    std::vector<std::string> lines;
    std::string looked_for;
  } cases[] = {
      {{"stat " + dir / "sp ace.txt"}, dir / "sp"},
      {{"load " + dir / "sp ace"}, dir / "sp.nnue"},
      {{"lp " + dir / "sp ace.zelm"}, dir / "sp"},
      {{"policy " + dir / "sp ace.moves"}, dir / "sp"},
      {{"selfplay positions", dir / "no dir/out.pos", "1", "400", "no", "5", "1"}, dir / "no dir/out.pos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    test::Engine e;
    for (const std::string& line : c.lines) e.send(line);
    e.send("isready");  // never answered
    EXPECT_EQ(e.finish(), 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "Error: Os { code: 2, kind: NotFound, message: \"" + c.looked_for +
                         ": No such file or directory\" }\n");
  }
}

// "selfplay" into the program's own standard output or error would mix the
// records with its protocol and error lines: refused, and the loop goes on.
TEST(DataCommandsProgram, SelfplayRefusesTheProgramsOwnStreams) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"/dev/stdout", "error: output file is the program's standard output\n"},
      {"/proc/self/fd/1", "error: output file is the program's standard output\n"},
      {"/dev/stderr", "error: output file is the program's standard error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::Engine e;
    e.send("isatty stderr true");
    e.send("selfplay positions");
    for (const char* answer : {c.path, "1", "300", "no", "5", "1"}) e.send(answer);
    e.send("isatty stderr false");
    e.send("isready");
    EXPECT_EQ(e.finish(), 0);
    EXPECT_EQ(e.out, "readyok\n");
    EXPECT_TRUE(e.err.ends_with(c.error)) << e.err;
  }
}
