// Known answers for how the trainers divide an epoch: which records each
// batch and worker trains, which records never reach a batch, and which
// lines are skipped. The values come from scripts/training_fixtures.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "import.h"
#include "policy.h"
#include "test_files.h"
#include "test_support.h"
#include "test_train_support.h"
#include "training.h"

namespace corvane {
namespace {

using training::TrainArgs;
using training::TrainOptions;

// ---- value trainer

// Twelve scored records, White and Black to move, with three records
// without a score among them (after lines 2, 6 and 11). Trained, a record
// without a score would aim at -327.68 pawns and change every answer below.
std::vector<std::string> scored_file() {
  static const State white = State::startpos();
  static const State black = test::fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  const int16_t scores[] = {120, -80, 300, 45, -210, 160, 15, -500, 250, -900, 640, -35};
  std::vector<std::string> lines;
  for (int i = 0; i < 12; i++) {
    lines.push_back(test::record_of(i % 2 ? black : white, scores[i]).to_quick());
    if (i == 1 || i == 5 || i == 10) lines.push_back(test::record_of(white, int16_t(-32768)).to_quick());
  }
  return lines;
}

class TrainKnown : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::make_unique<nnue::Network>(nnue::NETWORK);
    nnue::NETWORK = *traintest::constant_network();
    traintest::write_lines(dir_ + "data.txt", scored_file());
  }
  void TearDown() override {
    nnue::NETWORK = *saved_;
    training::store_relu_params(0.0f);
  }

  // A refinement of the constant network, seed 7.
  TrainArgs refine(const std::string& prefix, size_t batch, size_t threads) const {
    TrainArgs a;
    a.finetune = true;
    a.inp_path = dir_ + "data.txt";
    a.out_prefix = dir_ + prefix;
    a.batch_size = batch;
    a.num_threads = threads;
    a.num_epochs = 3;
    a.rng_seed = 7;
    a.alpha = 0.0f;  // the constant network stays constant
    return a;
  }
  training::TrainResult train(const TrainArgs& a, size_t epochs) const {
    TrainOptions o;
    o.pictures = false;
    o.inter_prefix = dir_ + "inter-";
    o.epoch_limit = epochs;
    testing::internal::CaptureStderr();
    training::TrainResult r = training::train_nnue(a, o);
    testing::internal::GetCapturedStderr();
    return r;
  }
  // The training errors of the epochs in a log.
  std::vector<double> errors(const std::string& prefix) const {
    std::vector<double> out;
    std::istringstream in(test::read_file(dir_ + prefix + "history"));
    std::string line;
    unsigned ep;
    double e, f;
    while (std::getline(in, line))
      if (std::sscanf(line.c_str(), "%u, %lf, %lf", &ep, &e, &f) == 3) out.push_back(e);
    return out;
  }

  std::unique_ptr<nnue::Network> saved_;
  const std::string dir_ = test::temp_dir();
};

// One batch holds all twelve scored records, so the shuffle does not
// matter: the epoch error is the mean of (harsh(0.5) - harsh(t))^2 over the
// twelve, and the batch gradient is their mean d_harsh(0.5) e. A huge
// epsilon makes the first step linear in it (alpha g / (|g| + 1024) with
// alpha 1024): b3 of head 3 (the flat view's last value) moves by about g,
// each first-layer bias of body 0 by about 16 g, the rows of White's e4
// pawn by 8 times the Black records' share of g. Whatever the worker count,
// every record counts once: a worker's share left out or added twice, a
// record trained twice or a record without a score trained moves both.
TEST_F(TrainKnown, OneBatchTrainsEveryScoredRecordOnceWhateverTheWorkers) {
  for (size_t threads : {1, 2, 3, 4, 6, 12}) {
    SCOPED_TRACE(threads);
    const std::string prefix = "one-" + std::to_string(threads) + "-";
    TrainArgs a = refine(prefix, 12, threads);
    a.alpha = 1024.0f;
    a.recip_epsilon = 1.0f / 1024.0f;
    training::TrainResult r = train(a, 1);
    ASSERT_TRUE(r.network) << r.error->message;
    const std::vector<double> e = errors(prefix);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NEAR(e[0], 1.204126, 1.5e-6);
    EXPECT_NEAR(r.network->params.hd[3].b3, 0.476138044, 2e-6);
    const nnue::NetworkBody& body = r.network->params.rn[0];
    for (float b : {body.b1[0], body.b1[100], body.b1[255]}) EXPECT_NEAR(b, -0.381657893, 2e-6);
    // White's pawn on e4 stands only in the Black-to-move records.
    for (float w : {body.w1[0][5 * 64 + 28][0], body.w1[1][5 * 64 + 28][255]})
      EXPECT_NEAR(w, -0.578863762, 2e-6);
    // The other heads and bodies saw no record.
    EXPECT_EQ(r.network->params.hd[2].b3, 0.5f);
    EXPECT_EQ(r.network->params.rn[1].b1[0], 0.0f);
  }
}

// Batches smaller than the file: the seed-7 shuffle of the twelve scored
// records is 5, 10, 8, 1, 2, 4, 0, 11, 7, 9, 6, 3. Batches of 5 train its
// first ten (records 6 and 3 sit out), a batch of 8 its first eight, and
// batches of 4 all twelve; from the second epoch on only the trained part
// is reshuffled, so every epoch trains the same records. The worker count
// changes none of it.
TEST_F(TrainKnown, EpochsTrainTheShuffledBatchesOnceWhateverTheWorkers) {
  const struct {
    size_t batch, threads;
    double error;
  } cases[] = {{5, 1, 1.262755}, {5, 5, 1.262755}, {8, 1, 1.292888}, {8, 2, 1.292888},
               {8, 4, 1.292888}, {8, 8, 1.292888}, {4, 2, 1.204126}, {4, 4, 1.204126}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.batch) + " by " + std::to_string(c.threads));
    const std::string prefix = "ep-" + std::to_string(c.batch) + "-" + std::to_string(c.threads) + "-";
    training::TrainResult r = train(refine(prefix, c.batch, c.threads), 3);
    ASSERT_TRUE(r.network) << r.error->message;
    const std::vector<double> e = errors(prefix);
    ASSERT_EQ(e.size(), 3u);
    for (double x : e) EXPECT_NEAR(x, c.error, 1.5e-6);
  }
}

// ---- policy trainer

// A moves file of `n` positions of random games, each line with a token for
// every legal move but under-promotions; `moves` gets each line's count.
std::string moves_file(size_t n, std::vector<uint32_t>& moves) {
  uint64_t g = 12345;
  auto next = [&g](uint64_t below) {
    g = g * 6364136223846793005ULL + 1442695040888963407ULL;
    return (g >> 33) % below;
  };
  std::string out;
  State s = State::startpos();
  for (int ply = 0; moves.size() < n; ply++) {
    const std::vector<Move> all = test::all_moves(s);
    if (all.empty() || ply == 60) {
      s = State::startpos();
      ply = -1;
      continue;
    }
    std::vector<import::MoveToken> tokens;
    for (const Move& m : all)
      if (!m.is_promotion() || piece::kind(m.promotion) == Queen)
        tokens.push_back({import::move_code(m, s.turn), int16_t(int(next(601)) - 300)});
    import::append_moves_line(out, test::record_of(s, int16_t(int(next(401)) - 200)), tokens);
    moves.push_back(uint32_t(tokens.size()));
    s.apply(all[next(all.size())]);
  }
  return out;
}

// The seed-0 shuffle of 150 positions after the fresh network's draws:
// shuffled position k is line ORDER_150[k] of the file.
constexpr int ORDER_150[150] = {
    86,  3,  4,   42,  142, 127, 41,  30,  98,  116, 133, 67,  88,  72, 35, 22,  108, 107, 57,  120, 109, 114,
    137, 49, 48,  119, 74,  58,  6,   69,  132, 15,  113, 104, 47,  70, 23, 96,  138, 29,  2,   7,   63,  94,
    0,   5,  118, 31,  105, 37,  68,  77,  11,  21,  123, 135, 1,   83, 55, 106, 76,  19,  115, 144, 53,  146,
    25,  93, 101, 97,  99,  79,  26,  111, 33,  139, 12,  60,  126, 82, 28, 87,  59,  65,  62,  52,  141, 124,
    13,  43, 103, 145, 50,  122, 121, 75,  149, 64,  134, 112, 32,  46, 14, 91,  128, 18,  89,  92,  54,  148,
    143, 85, 20,  36,  84,  100, 34,  45,  66,  147, 24,  39,  117, 38, 95, 81,  130, 61,  80,  131, 16,  8,
    102, 78, 110, 51,  44,  40,  71,  125, 56,  27,  73,  90,  136, 17, 9,  10,  140, 129};

// Batches of 64 from 150 positions: batch 0 trains shuffled positions 0 to
// 63, batch 1 positions 64 to 127, and the last 22 sit out. Within a batch
// worker id takes every fourth position from offset id. Each batch's move
// count (its progress line) and each worker's share of the last batch pin
// that every position of the two batches is trained once, by its worker.
TEST(PolicyTrainKnown, BatchesAndWorkersTrainEachShuffledPositionOnce) {
  std::vector<uint32_t> moves;
  const std::string dir = test::temp_dir();
  test::write_file(dir + "data.moves", moves_file(150, moves));
  testing::internal::CaptureStderr();
  const IoStatus e = policy::train_policy(dir + "data.moves", {1, dir, 64});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(e, std::nullopt) << e->message;

  std::vector<uint32_t> batches;  // the move counts the progress lines show
  std::istringstream in(err);
  for (std::string line; std::getline(in, line, '\r');) {
    int epoch;
    float progress, flips;
    size_t size, count;
    unsigned n;
    if (std::sscanf(line.c_str(), "%d %f%% %f %zu %zu %u", &epoch, &progress, &flips, &size, &count, &n) == 6)
      batches.push_back(n);
  }
  uint32_t want[2] = {0, 0}, share[policy::WORKERS] = {};
  for (size_t k = 0; k < 128; k++) want[k / 64] += moves[size_t(ORDER_150[k])];
  for (size_t k = 64; k < 128; k++) share[k % 4] += moves[size_t(ORDER_150[k])];
  EXPECT_EQ(batches, (std::vector<uint32_t>{want[0], want[1]}));
  for (size_t id = 0; id < policy::WORKERS; id++) EXPECT_EQ(policy::NUM_MOVES[id].load(), share[id]) << id;
  // The shuffled order itself, as the trainer leaves it.
  ASSERT_EQ(policy::DATASET_POSNS.size(), 150u);
  for (size_t k = 0; k < 150; k++)
    ASSERT_EQ(policy::DATASET_POSNS[k].num_moves, moves[size_t(ORDER_150[k])]) << k;
}

}  // namespace
}  // namespace corvane
