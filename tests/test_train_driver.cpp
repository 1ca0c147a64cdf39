// The trainer over small synthetic files: loss, thread counts, checkpoints,
// agreement with the engine's evaluations, refusals and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_eval_support.h"
#include "test_files.h"
#include "test_support.h"
#include "test_train_support.h"
#include "training.h"

namespace corvane {
namespace {

using training::TrainArgs;
using training::TrainOptions;
using traintest::material_lines;
using traintest::write_lines;

using test::read_file;
using test::temp_dir;

TrainArgs args_for(const std::string& input, const std::string& prefix, size_t threads, size_t batch,
                   size_t epochs) {
  TrainArgs a;
  a.inp_path = input;
  a.out_prefix = prefix;
  a.num_threads = threads;
  a.batch_size = batch;
  a.num_epochs = epochs;
  a.rng_seed = 7;
  return a;
}

TrainOptions quiet(const std::string& dir) {
  TrainOptions o;
  o.pictures = false;
  o.inter_prefix = dir + "inter-";
  return o;
}

training::TrainResult train(const TrainArgs& a, const TrainOptions& o, std::string* err = nullptr) {
  testing::internal::CaptureStderr();
  training::TrainResult r = training::train_nnue(a, o);
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  return r;
}

// Training errors (or, with flips set, the smoothed flip fractions) of the
// epochs in a log.
std::vector<double> epoch_errors(const std::string& log, bool flips = false) {
  std::vector<double> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    unsigned ep;
    double e, f;
    if (std::sscanf(line.c_str(), "%u, %lf, %lf", &ep, &e, &f) == 3) out.push_back(flips ? f : e);
  }
  return out;
}

// One small run shared by the tests that look at a trained network.
class TrainDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(temp_dir());
    lines_ = new std::vector<std::string>(material_lines(4096, 3));
    write_lines(*dir_ + "data.txt", *lines_);
    result_ = new training::TrainResult(train(args_for(*dir_ + "data.txt", *dir_, 2, 64, 4), quiet(*dir_)));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete lines_;
    delete dir_;
  }
  static std::string* dir_;
  static std::vector<std::string>* lines_;
  static training::TrainResult* result_;
};
std::string* TrainDriver::dir_;
std::vector<std::string>* TrainDriver::lines_;
training::TrainResult* TrainDriver::result_;

TEST_F(TrainDriver, TinyRunLowersItsLossAndItsCheckpointLoads) {
  ASSERT_FALSE(result_->error.has_value()) << result_->error->message;
  const std::string log = read_file(*dir_ + "history");
  EXPECT_NE(log.find("Epoch size:      4096\n"), std::string::npos);
  const std::vector<double> errors = epoch_errors(log);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_LT(errors[3], 0.5 * errors[0]) << log;
  // The last checkpoint is the returned network, bit for bit.
  nnue::LoadResult loaded = nnue::Network::load(*dir_ + "epoch-003.nnue");
  ASSERT_TRUE(loaded.network) << loaded.error->message;
  EXPECT_EQ(std::memcmp(loaded.network.get(), &result_->network->params, sizeof(nnue::Network)), 0);
}

class TrainDriverEval : public TrainDriver {
 protected:
  void SetUp() override { saved_ = std::make_unique<nnue::Network>(nnue::NETWORK); }
  void TearDown() override {
    nnue::NETWORK = *saved_;
    quant::initialize_quantized();
  }
  std::unique_ptr<nnue::Network> saved_;
};

// The network that the 16-bit copy holds, read back as floats.
std::unique_ptr<nnue::Network> dequantized(const quant::QuantizedNetwork& q) {
  auto net = std::make_unique<nnue::Network>();
  std::memset(static_cast<void*>(net.get()), 0, sizeof *net);
  for (size_t r = 0; r < nnue::REGIONS; r++) {
    const int16_t* w = &q.rn[r].w1[0][0][0];
    float* out = &net->rn[r].w1[0][0][0];
    for (size_t i = 0; i < 2 * nnue::ROWS * nnue::HIDDEN; i++) out[i] = float(w[i]) / 512;
    for (size_t n = 0; n < nnue::HIDDEN; n++) net->rn[r].b1[n] = float(q.rn[r].b1[n]) / 512;
  }
  for (size_t h = 0; h < nnue::HEADS; h++) {
    const int16_t* w = &q.hd[h].w2[0][0][0];
    float* out = &net->hd[h].w2[0][0][0];
    for (size_t i = 0; i < 2 * nnue::OUTPUTS * nnue::HIDDEN; i++) out[i] = float(w[i]) / 2048;
    for (size_t k = 0; k < nnue::OUTPUTS; k++) {
      net->hd[h].b2[k] = float(q.hd[h].b2[k]) / 32;
      net->hd[h].w3[k] = q.hd[h].w3[k];
    }
    net->hd[h].b3 = q.hd[h].b3;
  }
  return net;
}

// The trainer's forward pass at slope 0, the engine's floating-point pass
// and its 16-bit evaluation are one function of a trained network: the float
// pass up to summation order; the 16-bit one exactly on its own grid of
// weights but for the rounding of each second-layer product to 1/32.
TEST_F(TrainDriverEval, TrainedNetworkEvaluatesAsItWasTrained) {
  ASSERT_TRUE(result_->network);
  nnue::NETWORK = result_->network->params;
  quant::initialize_quantized();
  const auto grid = dequantized(quant::QUANTIZED);
  training::store_relu_params(0.0f);
  auto scratch = std::make_unique<training::Scratch>();
  auto heads = std::make_unique<training::TransposedHeads>(),
       grid_heads = std::make_unique<training::TransposedHeads>();
  training::transpose_heads(nnue::NETWORK, *heads);
  training::transpose_heads(*grid, *grid_heads);
  double worst_float = 0, sum_quant = 0;
  size_t clipped = 0;
  for (const std::string& line : *lines_) {
    const MiniState m = MiniState::from_quick(line).value;
    const float model = training::forward(nnue::NETWORK, *heads, *scratch, m, training::select(m));
    for (const auto& side : scratch->s1)
      for (float x : side) clipped += x > 1.0f;
    State s = State::from(m).value;
    s.initialize_nnue();
    const float f = nnue::NETWORK.evaluate(s, s.head_index()), q = s.evaluate();
    worst_float = std::max(worst_float, double(std::fabs(f - model)));
    sum_quant += std::fabs(q - model);
    // On the grid: each product of a non-zero activation rounds by at most
    // half of 1/32; the clips do not widen a difference.
    const training::Selection sel = training::select(m);
    const float on_grid = training::forward(*grid, *grid_heads, *scratch, m, sel);
    size_t active = 1;  // b2 counts as one term
    for (const auto& side : scratch->a1)
      for (float x : side) active += x != 0.0f;
    double bound = 1e-4;
    for (float w : grid->hd[sel.hdx].w3) bound += std::fabs(w) * double(active) * (0.5 / 32);
    ASSERT_LE(std::fabs(q - on_grid), bound) << line;
  }
  EXPECT_GT(clipped, 0u);  // the clip at 1 is exercised
  EXPECT_LT(worst_float, 1e-4);
  EXPECT_LT(sum_quant / double(lines_->size()), 0.05);
}

TEST(TrainDriverRuns, ThreadCountChangesOnlyRounding) {
  const std::string dir = temp_dir();
  write_lines(dir + "data.txt", material_lines(640, 5));
  TrainOptions o = quiet(dir);
  o.epoch_limit = 1;  // ten batches: long runs drift apart as any two trainings do
  training::TrainResult one = train(args_for(dir + "data.txt", dir + "one-", 1, 64, 3), o);
  training::TrainResult four = train(args_for(dir + "data.txt", dir + "four-", 4, 64, 3), o);
  ASSERT_TRUE(one.network && four.network);
  const float* a = reinterpret_cast<const float*>(&one.network->params);
  const float* b = reinterpret_cast<const float*>(&four.network->params);
  double worst = 0, largest = 0;
  size_t differ = 0;
  for (size_t i = 0; i < sizeof(nnue::Network) / 4; i++) {
    worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    largest = std::max(largest, double(std::fabs(a[i])));
    differ += a[i] != b[i];
  }
  EXPECT_GT(differ, 0u);  // the gradients were summed in another order
  EXPECT_LT(worst, 1e-3 * largest) << worst << " of " << largest;
}

// Small enough for the thread sanitizer: four workers, few batches.
TEST(TrainDriverRuns, FourWorkersShareBatches) {
  const std::string dir = temp_dir();
  write_lines(dir + "data.txt", material_lines(1200, 9));
  training::TrainResult r = train(args_for(dir + "data.txt", dir, 4, 400, 3), quiet(dir));
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(epoch_errors(read_file(dir + "history")).size(), 3u);
}

TEST(TrainDriverRuns, RecordsWithoutAScoreAreSkipped) {
  const std::string dir = temp_dir();
  // 400 lines, every fourth without a score: 300 usable records, 3 batches.
  write_lines(dir + "data.txt", material_lines(400, 11, 4));
  training::TrainResult r = train(args_for(dir + "data.txt", dir, 2, 100, 3), quiet(dir));
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  const std::string log = read_file(dir + "history");
  EXPECT_NE(log.find("Input size:      400\n"), std::string::npos);
  EXPECT_NE(log.find("Epoch size:      300\n"), std::string::npos);
  EXPECT_NE(log.find("Training size:   300\n"), std::string::npos);
}

TEST(TrainDriverRuns, WhatCannotTrainIsRefused) {
  const std::string dir = temp_dir();
  const std::string good = write_lines(dir + "good.txt", material_lines(200, 13));
  const std::string small = write_lines(dir + "small.txt", material_lines(50, 13));
  const std::string none = write_lines(dir + "none.txt", material_lines(200, 13, 1));
  const std::string empty = write_lines(dir + "empty.txt", {});
  const float nan = std::nanf("");
  const struct Case {
    std::string input;
    size_t threads, batch, epochs;
    float alpha, beta;
    const char* error;
  } cases[] = {
      {good, 1, 64, 2, 0.01f, 0.875f, "insufficient number of epochs"},
      {good, 0, 64, 3, 0.01f, 0.875f, "thread count must be at least 1"},
      {good, 257, 257, 3, 0.01f, 0.875f, "thread count must be at most 256"},
      {good, 1, 0, 3, 0.01f, 0.875f, "batch size must be at least 1"},
      {good, 3, 64, 3, 0.01f, 0.875f, "batch size must be a multiple of the thread count"},
      {good, 1, 64, 3, nan, 0.875f, "must be finite"},
      {good, 1, 64, 3, 0.01f, INFINITY, "must be finite"},
      {small, 1, 64, 3, 0.01f, 0.875f, "holds 50 usable records, fewer than one batch of 64"},
      {none, 1, 64, 3, 0.01f, 0.875f, "holds no usable record"},
      {empty, 1, 64, 3, 0.01f, 0.875f, "holds no usable record"},
  };
  for (const Case& c : cases) {
    TrainArgs a = args_for(c.input, dir, c.threads, c.batch, c.epochs);
    a.alpha = c.alpha;
    a.beta = c.beta;
    training::TrainResult r = train(a, quiet(dir));
    ASSERT_TRUE(r.error.has_value()) << c.error;
    EXPECT_NE(r.error->message.find(c.error), std::string::npos) << r.error->message;
    EXPECT_FALSE(r.network);
  }
  // Every refusal came before the log was opened.
  struct stat st;
  EXPECT_NE(stat((dir + "history").c_str(), &st), 0);
}

// Every line is checked, also the last one, past the records an epoch
// loads: a bad one stops the run, with its number, before anything is
// written.
TEST(TrainDriverRuns, BadLinesStopTheRun) {
  const std::string dir = temp_dir();
  std::string random;  // fixed bytes, not UTF-8, no line feed
  for (int i = 0; i < 100; i++) random += char(0x80 + (i * 37) % 120);
  // Lines of the record alphabet that are no position: a White king on
  // Black's king's square, a board without kings, and 40 characters of
  // noise. A score of 35 makes them usable records otherwise.
  std::string two_on_one = material_lines(1, 29)[0];
  two_on_one[20] = two_on_one[4];
  const std::string no_kings = "Z003" + std::string(36, ':');
  const std::string noise = "Z00F8$kQ3pW0zA7mR2bN5xC9dL4eT1fY6gU8::::";
  const struct {
    size_t at;  // line index
    std::string line;
    const char* error;
  } cases[] = {
      {70, std::string(39, '0'), "71: incorrect length: 000000000000000000000000000000000000000\n"},
      {70, std::string(39, '0') + "\xff", "71: stream did not contain valid UTF-8"},
      {100, random, "101: stream did not contain valid UTF-8"},
      {100, std::string(20 << 20, 'A'), "101: incorrect length: a line of 20971521 bytes"},
      // Without a score it would be skipped, but it is no record either.
      {100, "0080" + std::string(32, ':') + "E:::", "101: record names an invalid piece code: 0080"},
      {70, two_on_one, "71: record has two pieces on one square: "},
      {100, no_kings, "101: record has a side without exactly one king: Z003"},
      {100, noise, "101: record has "},
      // Lines end in a line feed alone.
      {70, material_lines(1, 29)[0] + "\r", "71: incorrect length 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> lines = material_lines(c.at, 29);
    lines.push_back(c.line);
    write_lines(dir + "data.txt", lines);
    training::TrainResult r = train(args_for(dir + "data.txt", dir, 1, 64, 3), quiet(dir));
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->kind, IoError::Kind::InvalidData);
    EXPECT_EQ(r.error->message.rfind(c.error, 0), 0u) << r.error->message.substr(0, 200);
    EXPECT_FALSE(test::exists(dir + "history"));
  }
  // The same bytes as an unfinished last line, after 100 good lines.
  write_lines(dir + "data.txt", material_lines(100, 29));
  std::ofstream(dir + "data.txt", std::ios::app) << random;
  training::TrainResult r = train(args_for(dir + "data.txt", dir, 1, 64, 3), quiet(dir));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "101: stream did not contain valid UTF-8");
}

// What a write cut short leaves at the end is left out, as the positions
// reader leaves it out, and said so whatever the terminal flags; a whole
// last record without its line feed is trained.
TEST(TrainDriverRuns, UnfinishedLastLineIsLeftOutWithANote) {
  const std::string dir = temp_dir();
  const std::vector<std::string> lines = material_lines(129, 31);
  for (const size_t cut : {size_t(40), size_t(39), size_t(13)}) {
    SCOPED_TRACE(cut);
    write_lines(dir + "data.txt", std::vector<std::string>(lines.begin(), lines.end() - 1));
    std::ofstream(dir + "data.txt", std::ios::app) << lines.back().substr(0, cut);
    std::string err;
    const std::string prefix = dir + std::to_string(cut) + "-";
    training::TrainResult r = train(args_for(dir + "data.txt", prefix, 1, 64, 3), quiet(dir), &err);
    ASSERT_FALSE(r.error.has_value()) << r.error->message;
    const std::string note = "note: " + dir + "data.txt: ignored unfinished last line 129 (" +
                             std::to_string(cut) + " bytes without a line feed)\n";
    EXPECT_EQ(err.find(note) != std::string::npos, cut < 40) << err;
    EXPECT_NE(
        read_file(prefix + "history").find(cut < 40 ? "Input size:      128\n" : "Input size:      129\n"),
        std::string::npos);
  }
}

// A learning rate that makes the run diverge ends it at the first epoch
// whose error is not finite; the epochs before keep their checkpoints.
TEST(TrainDriverRuns, DivergedRunEndsWithAnError) {
  const std::string dir = temp_dir();
  write_lines(dir + "data.txt", material_lines(64, 37));
  // One batch per epoch: epoch 0's error comes before the first update;
  // after it the weights are about 1e30 and every prediction overflows.
  TrainArgs a = args_for(dir + "data.txt", dir, 1, 64, 3);
  a.alpha = 1e30f;
  training::TrainResult r = train(a, quiet(dir));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message.rfind("epoch 1: the training error is not finite (", 0), 0u) << r.error->message;
  EXPECT_TRUE(r.error->message.ends_with("): the run has diverged")) << r.error->message;
  EXPECT_EQ(epoch_errors(read_file(dir + "history")).size(), 1u);
  EXPECT_TRUE(nnue::Network::load(dir + "epoch-000.nnue").network);
  EXPECT_FALSE(test::exists(dir + "epoch-001.nnue"));
  EXPECT_FALSE(test::exists(dir + "epoch-002.nnue"));
}

TEST(TrainDriverRuns, PictureThatCannotBeMadeIsANote) {
  const std::string dir = temp_dir();
  write_lines(dir + "data.txt", material_lines(256, 17));
  TrainOptions o = quiet(dir);
  o.pictures = true;
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent-corvane-path", 1);
  std::string err;
  training::TrainResult r = train(args_for(dir + "data.txt", dir, 1, 128, 3), o, &err);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_NE(err.find("note: picture " + dir + "inter-00 not made: "), std::string::npos) << err;
  EXPECT_NE(err.find("note: picture " + dir + "epoch-002 not made: "), std::string::npos) << err;
  for (const char* stem : {"epoch-000", "epoch-001", "epoch-002"}) {
    EXPECT_TRUE(nnue::Network::load(dir + stem + ".nnue").network) << stem;
    std::remove((dir + stem + ".ppm").c_str());
  }
  std::remove((dir + "inter-00.ppm").c_str());
}

TEST(TrainDriverRuns, CheckpointErrorEndsTheRunAndTheNextRunWorks) {
  const std::string dir = temp_dir();
  write_lines(dir + "data.txt", material_lines(256, 19));
  mkdir((dir + "epoch-000.nnue").c_str(), 0755);  // cannot be written as a file
  training::TrainResult r = train(args_for(dir + "data.txt", dir, 4, 64, 3), quiet(dir));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->os_code, EISDIR);
  rmdir((dir + "epoch-000.nnue").c_str());
  r = train(args_for(dir + "data.txt", dir, 4, 64, 3), quiet(dir));
  EXPECT_FALSE(r.error.has_value());
}

// ---- known answers (scripts/training_fixtures.py works them out)

// Refinement runs start from the current network: the constant one.
class TrainDriverKnown : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::make_unique<nnue::Network>(nnue::NETWORK);
    nnue::NETWORK = *traintest::constant_network();
  }
  void TearDown() override { nnue::NETWORK = *saved_; }
  std::unique_ptr<nnue::Network> saved_;
  const std::string dir_ = temp_dir();
};

const State& start() {
  static const State s = State::startpos();
  return s;
}

const State& after_e4() {
  static const State s = test::fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  return s;
}

TrainArgs refine(const std::string& input, const std::string& prefix, size_t batch, size_t threads) {
  TrainArgs a = args_for(input, prefix, threads, batch, 3);
  a.finetune = true;
  a.alpha = 0.0f;  // the constant network stays constant
  return a;
}

// Ten records, batches of four: the seed-7 shuffle trains records 3, 0, 4,
// 5, 2, 7, 6, 9 (1 and 8 sit out every epoch), and each epoch's error is
// the mean of (harsh(0.5) - harsh(t))^2 over those eight, t the score in
// pawns for the side to move. Not negating Black's scores gives 2.121849,
// training the file's first eight 1.429064, dividing by ten 1.266757.
TEST_F(TrainDriverKnown, EpochErrorIsTheMeanOverTheTrainedRecords) {
  const struct {
    int16_t cp;
    bool black;
  } records[] = {{120, false}, {-80, true}, {300, false}, {45, true},   {-210, false},
                 {160, true},  {15, false}, {-500, true}, {250, false}, {-900, true}};
  std::vector<std::string> lines;
  for (const auto& r : records)
    lines.push_back(test::record_of(r.black ? after_e4() : start(), r.cp).to_quick());
  write_lines(dir_ + "data.txt", lines);
  training::TrainResult r = train(refine(dir_ + "data.txt", dir_, 4, 2), quiet(dir_));
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  const std::vector<double> errors = epoch_errors(read_file(dir_ + "history"));
  ASSERT_EQ(errors.size(), 3u);
  for (double e : errors) EXPECT_NEAR(e, 1.583447, 1.5e-6);
}

// Four copies of the start position at +3 pawns, one batch per epoch. The
// first batch's gradient is negative on the 32 rows of the 16 distinct
// (kind, square) pairs of each side and on the 256 biases, all in body 0
// (both kings on e1 from their own side): 8448 sign flips against the zero
// start, none after. So the smoothed fraction is 0.125 * 8448 / 984320,
// then 0.875 times that per epoch.
TEST_F(TrainDriverKnown, FlipFractionIsSmoothedAnEighthAtATime) {
  write_lines(dir_ + "data.txt", std::vector<std::string>(4, test::record_of(start(), 300).to_quick()));
  training::TrainResult r = train(refine(dir_ + "data.txt", dir_, 4, 1), quiet(dir_));
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  const std::vector<double> flips = epoch_errors(read_file(dir_ + "history"), true);
  const double expected[] = {0.001073, 0.000939, 0.000821};
  ASSERT_EQ(flips.size(), 3u);
  for (size_t e = 0; e < 3; e++) EXPECT_NEAR(flips[e], expected[e], 1.5e-6) << "epoch " << e;
}

// A refinement seeds every moment from its first batch (m = g, v = g^2), so
// its first step moves each parameter by alpha g / (|g| + epsilon): about
// alpha against the gradient's sign. Unseeded moments would give
// (1 - beta) / sqrt(1 - gamma) = 0.7071 of that.
TEST_F(TrainDriverKnown, RefinementSeedsEveryMomentAtItsFirstBatch) {
  write_lines(dir_ + "data.txt", std::vector<std::string>(4, test::record_of(start(), 300).to_quick()));
  TrainArgs a = refine(dir_ + "data.txt", dir_, 4, 1);
  a.alpha = 0.015625f;
  a.recip_epsilon = 1048576.0f;
  TrainOptions o = quiet(dir_);
  o.epoch_limit = 1;  // one batch
  training::TrainResult r = train(a, o);
  ASSERT_TRUE(r.network) << r.error->message;
  const nnue::NetworkBody& body = r.network->params.rn[0];
  // Rows of the White king on e1 (own, side 0) and of Black's e8 king
  // (other, side 1); the gradient is negative there.
  for (const float* p : {&body.b1[0], &body.b1[255], &body.w1[0][4][7], &body.w1[1][4][200]})
    EXPECT_NEAR(*p, a.alpha, 1e-4 * a.alpha);
  EXPECT_EQ(body.w1[0][5][7], 0.0f);  // no piece on f1
  EXPECT_EQ(r.network->params.rn[1].b1[0], 0.0f);
}

// A fresh run starts with noise on hidden neuron 0 and adds neuron n after
// batch n: five batches (alpha 0, so nothing else moves) leave neurons 0 to
// 5 with first-layer weights and every other neuron without.
TEST(TrainDriverRuns, FreshRunGrowsOneNeuronPerBatch) {
  const std::string dir = temp_dir();
  write_lines(dir + "data.txt", material_lines(5, 23));
  TrainArgs a = args_for(dir + "data.txt", dir, 1, 1, 3);
  a.alpha = 0.0f;
  TrainOptions o = quiet(dir);
  o.epoch_limit = 1;
  training::TrainResult r = train(a, o);
  ASSERT_TRUE(r.network) << r.error->message;
  std::vector<size_t> grown;
  for (size_t n = 0; n < nnue::HIDDEN; n++) {
    bool any = false;
    for (const nnue::NetworkBody& body : r.network->params.rn)
      for (const auto& side : body.w1)
        for (const auto& row : side) any |= row[n] != 0.0f;
    if (any) grown.push_back(n);
  }
  EXPECT_EQ(grown, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(TrainDriverLeak, SlopeFallsOverTheRunAndIsZeroInTheLastEpoch) {
  const struct {
    size_t batch;
    float leak;
  } cases[] = {{0, 0.0625f}, {19, 1.0f / 65536}, {20, 0.0f}, {29, 0.0f}};
  for (const auto& c : cases) {
    training::set_leak(c.batch, 10, 3);
    const auto [leak, ofs] = training::load_relu_params();
    EXPECT_EQ(leak, c.leak) << c.batch;
    EXPECT_EQ(ofs, 1.0f - c.leak) << c.batch;
  }
  training::store_relu_params(0.0f);
}

}  // namespace
}  // namespace corvane
