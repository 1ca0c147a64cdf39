// The "selfplay" dialogue and the "stat" command, driven in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "import.h"
#include "nnue.h"
#include "state.h"
#include "test_data_helpers.h"
#include "test_front_engine.h"
#include "test_loop_fixture.h"
#include "test_support.h"
#include "test_tools.h"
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

// A terminal can give more lines after an end of input (Ctrl-D): the
// dialogue must stop at the first one and ask nothing more.
TEST(DataCommands, SelfplayDialogueStopsAtTheEndOfInput) {
  const std::vector<std::string> answers = {"p", "2", "5", "n", "3", "7"};
  for (size_t given = 0; given < answers.size(); given++) {
    SCOPED_TRACE(given);
    Dialogue d({answers.begin(), answers.begin() + long(given)}, false);
    size_t reads = 0;
    d.prompter.in = [&, in = d.prompter.in](std::string& buf) {
      reads++;
      return in(buf);
    };
    std::optional<uci::SelfplayAnswers> a;
    EXPECT_TRUE(uci::ask_selfplay(d.prompter, false, a));
    EXPECT_TRUE(d.prompter.ended);
    EXPECT_FALSE(a);
    EXPECT_EQ(reads, given + 1);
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

// ---- the workbench tools that read positions files

namespace {

using test::fen;
using test::record_of;
using test::run_tool;

// Positions lines with known blends at LAMBDA 0.5 (worked out by hand on the
// compressed scale c(x) = 2x / (|x| + 1)): 1 pawn for White, White won:
// (c(1) + 2) / 2 = 1.5, which expands to 3 pawns; Black won: -0.5, which
// expands to -1/3 pawn. A record without an outcome is copied.
struct Blend {
  std::string input, output;
};

Blend blend_fixture() {
  const State a = fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"), b = fen("4k3/4p3/8/8/8/8/8/4K3 b - - 0 1");
  Blend f;
  import::append_positions_line(f.input, record_of(a, 100, score::Outcome::White));
  import::append_positions_line(f.input, record_of(b, 100, score::Outcome::Black));
  import::append_positions_line(f.input, record_of(b, 250));
  import::append_positions_line(f.output, record_of(a, 300, score::Outcome::White));
  import::append_positions_line(f.output, record_of(b, -33, score::Outcome::Black));
  import::append_positions_line(f.output, record_of(b, 250));
  return f;
}

}  // namespace

TEST(DataTools, BlendLabelsWritesTheBlend) {
  const test::TempDir dir;
  const Blend f = blend_fixture();
  const std::string in = dir / "in.txt", out = dir / "out.txt";
  // A whole last record without its line feed counts; an unfinished one is
  // left out, with a note.
  const struct {
    std::string input, output, note;
  } rows[] = {
      {f.input, f.output, ""},
      {f.input.substr(0, f.input.size() - 1), f.output, ""},
      {f.input.substr(0, f.input.size() - 20), f.output.substr(0, 82),
       "note: " + in + ": ignored unfinished last line 3 (21 bytes without a line feed)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    datatest::write_file(in, row.input);
    const test::ToolRun r = run_tool("blend_labels", {in, out, "0.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(datatest::read_file(out), row.output);
    EXPECT_EQ(r.err, row.note);
  }
  EXPECT_EQ(run_tool("blend_labels", {in, out, "0.5"}).out, "blended 2 copied 0 lambda 0.5\n");
}

// Every failure exits with status 1, names the file, and leaves the input
// as it was and no output that looks like a blend.
TEST(DataTools, BlendLabelsRefusesWhatItCannotBlend) {
  const test::TempDir dir;
  const Blend f = blend_fixture();
  const std::string in = dir / "in.txt", out = dir / "out.txt";
  datatest::write_file(in, f.input);
  ASSERT_EQ(symlink(in.c_str(), (dir / "sym.txt").c_str()), 0);
  ASSERT_EQ(link(in.c_str(), (dir / "hard.txt").c_str()), 0);
  for (const std::string& same : {in, dir / "sym.txt", dir / "hard.txt", dir.path + "/./in.txt"}) {
    SCOPED_TRACE(same);
    const test::ToolRun r = run_tool("blend_labels", {in, same, "0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, same + ": is the input file; write the blend to another file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(datatest::read_file(in), f.input);
  }
  std::string two_on_one = f.input.substr(41, 41);
  two_on_one[20] = two_on_one[4];
  const struct {
    std::string input, error;
  } rows[] = {
      {"", "holds no record"},
      {f.input + "notes\n", "Custom { kind: Other, error: \"4: incorrect length 6\" }"},
      {f.input + two_on_one, "4: record has two pieces on one square"},
      {f.input.substr(0, 41) + f.input.substr(41, 40) + "\r\n",
       "Custom { kind: Other, error: \"2: incorrect length 42\" }"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    datatest::write_file(in, row.input);
    const test::ToolRun r = run_tool("blend_labels", {in, out, "0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, in + ": " + row.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(test::exists(out));
    EXPECT_EQ(datatest::read_file(in), row.input);
  }
  const test::ToolRun r = run_tool("blend_labels", {dir.path, out, "0.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.path + " is not a regular file"), std::string::npos) << r.err;
}

// No position read is no figure: the check refuses, with the reason, and
// prints none.
TEST(DataTools, QuantCheckRefusesAFileWithoutPositions) {
  const test::TempDir dir;
  const std::string net = dir / "net.nnue";
  ASSERT_FALSE(nnue::NETWORK.save(net));
  const Blend f = blend_fixture();
  std::string moves = f.input.substr(0, 40);
  import::append_token(moves, import::MoveToken{0, 0});
  std::string junk;
  for (int i = 0; i < 300; i++) junk += char(i * 37 % 256);
  std::string two_on_one = f.input.substr(0, 41);
  two_on_one[20] = two_on_one[4];
  // Each error names the file once.
  const struct {
    std::string name, content, error;
  } rows[] = {
      {"empty.txt", "", dir / "empty.txt: no positions read (the file holds no record)"},
      {"torn.txt", f.input.substr(0, 30),
       "note: " + dir / "torn.txt: ignored unfinished last line 1 (30 bytes without a line feed)\n" +
           dir.path + "/torn.txt: no positions read (the file holds no record)"},
      {"moves.txt", moves + "\n",
       "Custom { kind: Other, error: \"" + dir / "moves.txt holds moves lines, not positions lines\" }"},
      {"junk.txt", junk, dir / "junk.txt: Custom { kind: Other, error: \"1: incorrect length 195\" }"},
      {"bad.txt", f.input + two_on_one, dir / "bad.txt: 4: record has two pieces on one square"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    datatest::write_file(dir / row.name, row.content);
    const test::ToolRun r = run_tool("quant_check", {net, dir / row.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  for (const std::string& path : {dir.path, std::string("/dev/null")}) {
    const test::ToolRun r = run_tool("quant_check", {net, path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path + " is not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  datatest::write_file(dir / "good.txt", f.input);
  EXPECT_EQ(run_tool("quant_check", {net, dir / "good.txt", "0"}).err,
            dir / "good.txt" + ": no positions read (COUNT is 0)\n");
  const test::ToolRun good = run_tool("quant_check", {net, dir / "good.txt"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("positions 3 "), std::string::npos) << good.out;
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
