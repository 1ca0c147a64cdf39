#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import.h"
#include "state.h"
#include "test_data_helpers.h"
#include "test_files.h"
#include "test_support.h"

using namespace corvane;
using datatest::read_file;
using datatest::temp_path;
using datatest::write_file;
using import::MoveToken;

namespace {

using test::fen;
using test::record_of;

bool same_placement(const State& a, const State& b) {
  for (int i = 0; i < 16; i++)
    if (a.boards[i] != b.boards[i]) return false;
  return a.turn == b.turn && a.rights == b.rights;
}

// Every legal move of the position with its token, under-promotions left out.
std::vector<std::pair<Move, MoveToken>> tokens_of(const State& s, const std::vector<int16_t>& scores) {
  std::vector<std::pair<Move, MoveToken>> out;
  auto [early, late] = s.legal_moves();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (m.is_promotion() && piece::kind(m.promotion) != Queen) continue;
      out.push_back({m, MoveToken{import::move_code(m, s.turn), scores[out.size() % scores.size()]}});
    }
  }
  return out;
}

struct Case {
  const char* fen;
  int16_t score;
  score::Outcome outcome;
};

// Negative, mate and missing scores; Black to move; promotions by capture
// and not; an extra piece beyond the record's slots.
const Case CASES[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 35, score::Outcome::White},
    {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", -1, score::Outcome::Black},
    {"r3k2r/pppq1ppp/2n2n2/3pp3/3PP3/2N2N2/PPPQ1PPP/R3K2R b KQkq - 0 8", -35, score::Outcome::Draw},
    {"1n2k3/P6P/8/8/8/8/p6p/4K1N1 b - - 0 1", 24997, score::Outcome::Unknown},
    {"1n2k3/P6P/8/8/8/8/p6p/4K1N1 w - - 0 1", -24998, score::Outcome::Unknown},
    {"4k3/8/8/8/8/8/8/QQ2K2Q w - - 0 1", -32768, score::Outcome::Unknown},
};

const std::vector<int16_t> TOKEN_SCORES = {35, -1, -35, 24997, -24998, -32768, 0, 1500};

}  // namespace

TEST(DataImport, TokenCharactersMatchTheFormat) {
  std::string s;
  import::append_token(s, MoveToken{uint16_t(5 << 12 | 12 << 6 | 28), 35});
  import::append_token(s, MoveToken{0, -1});
  import::append_token(s, MoveToken{0, -35});
  EXPECT_EQ(s, " Z005CS $$F000 T$F000");
  // e7e5 for Black is mirrored onto e2e4.
  State black = fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  std::optional<Move> m = import::find_move(black, uint16_t(5 << 12 | 12 << 6 | 28));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->src, 52);
  EXPECT_EQ(m->dst, 36);
}

TEST(DataImport, LinesRoundTripThroughTheReaders) {
  std::string positions, moves;
  std::vector<std::vector<std::pair<Move, MoveToken>>> expected;
  for (const Case& c : CASES) {
    const State s = fen(c.fen);
    const MiniState r = record_of(s, c.score, c.outcome);
    import::append_positions_line(positions, r);
    expected.push_back(tokens_of(s, TOKEN_SCORES));
    std::vector<MoveToken> tokens;
    for (auto& [m, t] : expected.back()) tokens.push_back(t);
    import::append_moves_line(moves, record_of(s, c.score, score::Outcome::Unknown), tokens);
  }
  const std::string ppath = temp_path("roundtrip.pos"), mpath = temp_path("roundtrip.mov");
  write_file(ppath, positions);
  write_file(mpath, moves);

  std::unique_ptr<import::QuickReader> q;
  ASSERT_FALSE(import::QuickReader::open(ppath, q));
  std::unique_ptr<import::MovesReader> mr;
  ASSERT_FALSE(import::MovesReader::open(mpath, mr));
  for (size_t i = 0; i < std::size(CASES); i++) {
    SCOPED_TRACE(CASES[i].fen);
    const State s = fen(CASES[i].fen);
    std::optional<import::QuickItem> item = q->next();
    ASSERT_TRUE(item && !item->error);
    EXPECT_EQ(item->record.score, CASES[i].score);
    EXPECT_EQ(item->record.outcome(), CASES[i].outcome);
    Result<State> back = State::from(item->record);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_placement(back.value, s));

    std::optional<import::MovesItem> line = mr->next();
    ASSERT_TRUE(line && !line->error);
    EXPECT_EQ(line->record.score, CASES[i].score);
    EXPECT_EQ(line->record.outcome(), score::Outcome::Unknown);
    ASSERT_EQ(line->tokens.size(), expected[i].size());
    for (size_t k = 0; k < expected[i].size(); k++) {
      EXPECT_EQ(line->tokens[k].score, expected[i][k].second.score);
      std::optional<Move> m = import::find_move(s, line->tokens[k].code);
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, expected[i][k].first);
    }
  }
  EXPECT_FALSE(q->next());
  EXPECT_FALSE(mr->next());
  EXPECT_EQ(q->line, std::size(CASES) + 1);
}

TEST(DataImport, PromotionsHaveQueenTokensOnly) {
  // One White pawn that can promote straight and by capture: 2 tokens, not 8.
  const State s = fen("1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  size_t promotions = 0;
  for (auto& [m, t] : tokens_of(s, {0})) promotions += m.is_promotion();
  EXPECT_EQ(promotions, 2u);
  // The code of a7-a8 names the queen promotion.
  std::optional<Move> m = import::find_move(s, uint16_t(Pawn << 12 | 48 << 6 | 56));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->promotion, WhiteQueen);
}

// What the positions reader gives for small files: the error texts, the
// line count and the end.
TEST(DataImport, PositionsReaderRefusesBadLines) {
  const std::string good = record_of(fen(CASES[0].fen), 0, score::Outcome::Draw).to_quick();
  std::string moves_line = good;
  for (int i = 0; i < 30; i++) import::append_token(moves_line, MoveToken{0, 0});
  const std::string path = temp_path("reader.pos");
  const std::string left_out = "note: " + path + ": ignored unfinished last line 2 ";
  struct Row {
    std::string content;
    std::vector<std::string> items;  // "ok" or the error message
    std::string note;                // the start of what standard error shows
  } rows[] = {
      {good + "\n" + good + "\n" + good + "\n", {"ok", "ok", "ok"}, ""},
      // Lines end in a line feed alone, the last one too.
      {good + "\r\n" + good + "\n", {"1: incorrect length 42", "ok"}, ""},
      {good + "\n" + good + "\r", {"ok", "2: incorrect length 41"}, ""},
      {good + "\n" + moves_line + "\n", {"ok", "2: incorrect length 251"}, ""},
      {good + "\n\n", {"ok", "2: incorrect length 1"}, ""},
      {"", {}, ""},
      // A whole last record without its line feed is read; an interrupted
      // run's unfinished one is left out, and said so whatever the terminal
      // flags.
      {good + "\n" + good, {"ok", "ok"}, ""},
      {good, {"ok"}, ""},
      {good + "\n" + good.substr(0, 20), {"ok"}, left_out + "(20 bytes without a line feed)\n"},
      {good + "\n" + good.substr(0, 39), {"ok"}, left_out + "(39 bytes without a line feed)\n"},
      // An unfinished line that no run writes is checked as any line.
      {good + "\n" + std::string(100, '\x07'), {"ok", "2: incorrect length 100"}, ""},
      {good + "\n" + good + "\x9b", {"ok", "2: stream did not contain valid UTF-8"}, ""},
      {good + "\n" + std::string(20 << 20, 'A') + "\n", {"ok", "2: incorrect length 20971521"}, ""},
      {good + "\n" + std::string(40, '\xff') + "\n", {"ok", "2: stream did not contain valid UTF-8"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content.substr(0, 100));
    write_file(path, row.content);
    std::unique_ptr<import::QuickReader> q;
    ASSERT_FALSE(import::QuickReader::open(path, q));
    std::vector<std::string> got;
    const std::string err = test::stderr_of([&] {
      while (std::optional<import::QuickItem> item = q->next())
        got.push_back(item->error ? item->error->message : "ok");
    });
    EXPECT_EQ(got, row.items);
    EXPECT_EQ(err, row.note);
    EXPECT_EQ(q->ignored_unfinished, !row.note.empty());
    // The step that found the end counted too.
    EXPECT_EQ(q->line, row.items.size() + 1);
  }
}

TEST(DataImport, ReadersRefuseTheOtherMode) {
  const std::string rec = record_of(fen(CASES[0].fen), 0, score::Outcome::Draw).to_quick();
  const std::string pos = temp_path("mode.pos"), mov = temp_path("mode.mov");
  write_file(pos, rec + "\n");
  std::string line = rec;
  import::append_token(line, MoveToken{0, 0});
  write_file(mov, line + "\n");
  std::unique_ptr<import::QuickReader> q;
  std::unique_ptr<import::MovesReader> m;
  IoStatus e = import::QuickReader::open(mov, q);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, mov + " holds moves lines, not positions lines");
  e = import::MovesReader::open(pos, m);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, pos + " holds positions lines, not moves lines");
  import::AppendFile f;
  EXPECT_TRUE(f.open(pos, import::FileMode::Moves));
  import::AppendFile g;
  EXPECT_FALSE(g.open(pos, import::FileMode::Positions));
}

TEST(DataImport, MovesReaderBoundsItsLines) {
  const std::string rec = record_of(fen(CASES[0].fen), 0, score::Outcome::Unknown).to_quick();
  std::string ok = rec;
  import::append_token(ok, MoveToken{0, 0});
  std::string huge = ok + std::string(1 << 20, 'x');
  const std::string path = temp_path("bound.mov");
  write_file(path, ok + "\n" + huge + "\n" + ok.substr(0, 44) + "\n" + rec + " 0007Z0\n" + ok + "\n");
  std::unique_ptr<import::MovesReader> m;
  ASSERT_FALSE(import::MovesReader::open(path, m));
  std::vector<std::string> got;
  while (std::optional<import::MovesItem> item = m->next()) {
    got.push_back(item->error ? item->error->message : "ok");
    EXPECT_LE(m->buffer.size(), import::MAX_MOVES_LINE_BYTES);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "2: line longer than 1567 bytes (1048624)",
                                           "3: incorrect length 45", "4: malformed move token 1", "ok"}));
}

// The moves line of a position with a token for each of its moves.
std::string full_moves_line(const char* fen_text) {
  const State s = fen(fen_text);
  std::vector<MoveToken> tokens;
  for (auto& [m, t] : tokens_of(s, TOKEN_SCORES)) tokens.push_back(t);
  std::string line;
  import::append_moves_line(line, record_of(s, 12), tokens);
  line.pop_back();
  return line;
}

// White may take en passant, a move that the record, without the
// en-passant square, does not know: its line has one token more.
const char* const EN_PASSANT = "rnbqkbnr/ppppp1pp/8/4Pp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";

// A moves line is whole when every move of its position has a token: one
// cut between two tokens is not.
TEST(DataImport, MovesReaderTakesOnlyAWholeLastLine) {
  const std::string full = full_moves_line(CASES[0].fen), ep = full_moves_line(EN_PASSANT);
  const std::string path = temp_path("last.mov");
  const std::string left_out = "note: " + path + ": ignored unfinished last line 2 ";
  const struct {
    std::string content;
    std::vector<std::string> items;
    std::string note;
  } rows[] = {
      {full + "\n" + full, {"ok", "ok"}, ""},
      {full + "\n" + ep, {"ok", "ok"}, ""},
      {full + "\n" + full.substr(0, full.size() - 7), {"ok"}, left_out + "(173 bytes without a line feed)\n"},
      {full + "\n" + full.substr(0, 61), {"ok"}, left_out + "(61 bytes without a line feed)\n"},
      {full + "\r\n" + full + "\n", {"1: incorrect length 182", "ok"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    write_file(path, row.content);
    std::unique_ptr<import::MovesReader> m;
    ASSERT_FALSE(import::MovesReader::open(path, m));
    std::vector<std::string> got;
    const std::string err = test::stderr_of([&] {
      while (std::optional<import::MovesItem> item = m->next()) {
        got.push_back(item->error ? item->error->message : "ok");
        if (!item->error) {
          EXPECT_GE(item->tokens.size(), 20u);
        }
      }
    });
    EXPECT_EQ(got, row.items);
    EXPECT_EQ(err, row.note);
  }
}

TEST(DataImport, AppendingRepairsAnInterruptedFile) {
  const std::string rec = record_of(fen(CASES[0].fen), 12, score::Outcome::White).to_quick();
  const std::string mov = full_moves_line(CASES[0].fen), ep = full_moves_line(EN_PASSANT);
  const std::string path = temp_path("append.pos");
  const std::string cut = "note: " + path + ": cut off unfinished last line ";
  struct Row {
    std::string before;
    import::FileMode mode;
    std::string after, note;  // the file before the appended "x\n", and standard error
  } rows[] = {
      // Runs cut off in the middle of a record, in the middle of a token, at
      // a token's end; and after whole lines.
      {rec + "\n" + rec + "\n" + rec.substr(0, 17), import::FileMode::Positions, rec + "\n" + rec + "\n",
       cut + "3 (17 bytes without a line feed)\n"},
      {mov + "\n" + mov.substr(0, 61), import::FileMode::Moves, mov + "\n",
       cut + "2 (61 bytes without a line feed)\n"},
      {mov + "\n" + mov.substr(0, 166), import::FileMode::Moves, mov + "\n",
       cut + "2 (166 bytes without a line feed)\n"},
      {rec + "\n", import::FileMode::Positions, rec + "\n", ""},
      // A whole last line without its line feed gets it and stays.
      {rec + "\n" + rec, import::FileMode::Positions, rec + "\n" + rec + "\n", ""},
      {rec, import::FileMode::Positions, rec + "\n", ""},
      {mov + "\n" + ep, import::FileMode::Moves, mov + "\n" + ep + "\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    write_file(path, row.before);
    const std::string err = test::stderr_of([&] {
      import::AppendFile f;
      ASSERT_FALSE(f.open(path, row.mode));
      ASSERT_FALSE(f.write("x\n"));
    });
    EXPECT_EQ(read_file(path), row.after + "x\n");
    EXPECT_EQ(err, row.note);
  }
  // A file that did not exist is created.
  std::remove(path.c_str());
  import::AppendFile f;
  ASSERT_FALSE(f.open(path, import::FileMode::Moves));
  EXPECT_EQ(read_file(path), "");
}

// Only a file of the mode's lines is appended to: anything else stays as it
// is, however it ends.
TEST(DataImport, AppendingRefusesFilesOfOtherLines) {
  const std::string rec = record_of(fen(CASES[0].fen), 12, score::Outcome::White).to_quick();
  std::string weights = "CORV";
  for (int i = 0; i < 5000; i++) weights += char(i * 7 % 251);
  const std::string path = temp_path("refused.pos");
  const std::string not_ours = path + " is not a file of positions lines";
  const struct {
    std::string before, message;
  } rows[] = {
      {weights, not_ours + " (line 1 is not one)"},
      {"notes\nthe last line", not_ours + " (line 1 is not one)"},
      {"notes\n", not_ours + " (line 1 is not one)"},
      {rec.substr(0, 9), not_ours + " (no whole line)"},
      {rec + "\nnotes\n", not_ours + " (its last line is not one)"},
      {rec + "\n" + std::string(3000, 'x') + "\n", not_ours + " (its last line is not one)"},
      {rec + "\nnotes", not_ours + " (it does not end in one)"},
      {rec + "\n" + rec + "0", not_ours + " (it does not end in one)"},
      {rec + "\n" + rec.substr(0, 20) + "\x01", not_ours + " (it does not end in one)"},
      {rec + " 0005CS\n", path + " holds moves lines, not positions lines"},
      // Lines end in a line feed alone.
      {rec + "\r\n", not_ours + " (line 1 is not one)"},
      {rec + "\n" + rec + "\r", not_ours + " (it does not end in one)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before.substr(0, 60));
    write_file(path, row.before);
    import::AppendFile f;
    const IoStatus e = f.open(path, import::FileMode::Positions);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, row.message);
    EXPECT_EQ(read_file(path), row.before);
  }
  std::remove(path.c_str());
}
