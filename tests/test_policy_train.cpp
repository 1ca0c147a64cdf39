// Policy training pass (gradients by central differences, the forward pass
// against the evaluation) and the trainer (reproducible checkpoints, file
// errors, the worker hand-over).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "import.h"
#include "policy.h"
#include "rand.h"
#include "state.h"
#include "test_data_helpers.h"
#include "test_policy_support.h"
#include "test_support.h"
#include "test_tools.h"
#include "uci.h"

namespace corvane {
namespace {

using datatest::read_file;
using datatest::write_file;
using policytest::temp_path;
using test::fen;
using test::record_of;

// The moves of `s` as a moves file lists them (no under-promotions), with
// scores from g.
std::vector<import::MoveToken> tokens_of(const State& s, evaltest::Lcg& g) {
  std::vector<import::MoveToken> out;
  auto [early, late] = s.legal_moves();
  for (const MoveList* list : {&early, &late})
    for (const Move& m : *list) {
      if (m.is_promotion() && piece::kind(m.promotion) != Queen) continue;
      out.push_back({import::move_code(m, s.turn), int16_t(int(g.below(601)) - 300)});
    }
  return out;
}

// One position's moves as the whole dataset, from index 0.
void set_moves(const std::vector<import::MoveToken>& tokens) { policy::DATASET_MOVES = tokens; }

const char* const POSITIONS[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R b KQ - 3 8",
    "4k3/1P6/8/8/8/8/6p1/4K2R b K - 0 40",
};

// ---- the training pass

TEST(PolicyTrain, ForwardPassEqualsTheEvaluationAndIgnoresColour) {
  auto net = policytest::random_network(11);
  auto scratch = std::make_unique<policy::PassScratch>();
  auto ds = std::make_unique<policy::PolicyNetwork>();
  auto ds_twin = std::make_unique<policy::PolicyNetwork>();
  evaltest::Lcg g(5);
  for (const char* f : POSITIONS) {
    const State s = fen(f);
    policy::PolicyBuffer buf = policy::PolicyBuffer::zero();
    net->initialize(s, buf);
    const std::vector<import::MoveToken> tokens = tokens_of(s, g);
    set_moves(tokens);
    const MiniState mini = record_of(s, 37);
    ds->reset();
    const double e = policy::fwdback(*net, *ds, mini, 0, uint32_t(tokens.size()), *scratch);
    EXPECT_EQ(std::memcmp(scratch->x.out, buf.out, sizeof buf.out), 0) << f;

    // The colour-mirrored twin with negated scores: same error and gradients.
    MiniState twin = mini;
    for (int c = 0; c < 2; c++)
      for (int j = 0; j < 16; j++) {
        const int8_t sq = mini.positions[1 - c][j];
        twin.positions[c][j] = sq < 0 ? sq : int8_t(sq ^ 56);
      }
    for (auto& x : twin.variable)
      if (x.piece != Null) x = {Piece(x.piece ^ 8), int8_t(x.square ^ 56)};
    twin.packed ^= 1;
    twin.score = int16_t(-mini.score);
    std::vector<import::MoveToken> negated = tokens;
    for (auto& t : negated) t.score = int16_t(-t.score);
    set_moves(negated);
    ds_twin->reset();
    EXPECT_EQ(policy::fwdback(*net, *ds_twin, twin, 0, uint32_t(negated.size()), *scratch), e) << f;
    EXPECT_EQ(std::memcmp(ds.get(), ds_twin.get(), sizeof(policy::PolicyNetwork)), 0) << f;
  }
}

// The error scale, from x / sqrt(3 + k x^2) with k = 16 below zero and 1
// above (scripts/training_fixtures.py): large losses saturate at -1/4 and
// +1, both slopes are 1/sqrt(3) at 0.
TEST(PolicyTrain, CompressKnownValues) {
  const struct {
    float x;
    double value, slope;
  } cases[] = {
      {-4.0f, -0.248547906, 0.00071973332},
      {-1.0f, -0.229415734, 0.0362235369},
      {-0.25f, -0.125, 0.375},
      {0.0f, 0.0, 0.577350269},
      {0.5f, 0.277350098, 0.51203095},
      {1.0f, 0.5, 0.375},
      {3.0f, 0.866025404, 0.0721687836},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(policy::compress(c.x), c.value, 1e-6 * std::fabs(c.value)) << c.x;
    EXPECT_NEAR(policy::d_compress(c.x), c.slope, 1e-6 * c.slope) << c.x;
  }
}

// A view of one parameter array of a network, by its offset in the image.
struct Array {
  const char* name;
  size_t offset, count;
  bool kernels;  // 40-float kernels: lanes 5-7 are no parameters
};

#define CORVANE_ARRAY(field, k) \
  Array { #field, offsetof(policy::PolicyNetwork, field), sizeof(policy::PolicyNetwork::field) / 4, k }
const Array ARRAYS[] = {CORVANE_ARRAY(cw1, false), CORVANE_ARRAY(cb1, false), CORVANE_ARRAY(gw1, false),
                        CORVANE_ARRAY(gb1, false), CORVANE_ARRAY(w2, true),   CORVANE_ARRAY(b2, false),
                        CORVANE_ARRAY(w3, true),   CORVANE_ARRAY(b3, false),  CORVANE_ARRAY(w4, true),
                        CORVANE_ARRAY(b4, false),  CORVANE_ARRAY(gw5, false), CORVANE_ARRAY(gb5, false),
                        CORVANE_ARRAY(b5, false)};
#undef CORVANE_ARRAY

float& at(policy::PolicyNetwork& n, const Array& a, size_t i) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(&n) + a.offset)[i];
}

TEST(PolicyTrain, GradientsMatchCentralDifferences) {
  auto net = policytest::random_network(3);
  auto ds = std::make_unique<policy::PolicyNetwork>();
  auto scratch_ds = std::make_unique<policy::PolicyNetwork>();
  auto scratch = std::make_unique<policy::PassScratch>();
  const State s = fen(POSITIONS[1]);
  evaltest::Lcg g(9);
  const std::vector<import::MoveToken> tokens = tokens_of(s, g);
  set_moves(tokens);
  const MiniState mini = record_of(s, -80);
  const uint32_t n = uint32_t(tokens.size());
  ds->reset();
  policy::fwdback(*net, *ds, mini, 0, n, *scratch);
  // Half the summed squared error, whose gradient the pass computes.
  auto loss = [&] { return 0.5 * policy::fwdback(*net, *scratch_ds, mini, 0, n, *scratch); };

  for (const Array& a : ARRAYS) {
    // The largest gradients and a few random elements of each array.
    std::vector<size_t> live;
    for (size_t i = 0; i < a.count; i++)
      if (!a.kernels || i % 8 < 5) live.push_back(i);
    std::vector<size_t> picks(live);
    std::partial_sort(picks.begin(), picks.begin() + 4, picks.end(), [&](size_t x, size_t y) {
      return std::fabs(at(*ds, a, x)) > std::fabs(at(*ds, a, y));
    });
    picks.resize(4);
    for (int k = 0; k < 4; k++) picks.push_back(live[g.below(live.size())]);
    for (size_t i : picks) {
      float& w = at(*net, a, i);
      const float saved = w, h = 1e-3f;
      w = saved + h;
      const double up = loss();
      w = saved - h;
      const double down = loss();
      w = saved;
      const double numeric = (up - down) / (double(saved + h) - double(saved - h));
      const double analytic = at(*ds, a, i);
      EXPECT_NEAR(analytic, numeric, 2e-3 * std::max(1.0, std::fabs(numeric)) + 0.03 * std::fabs(numeric))
          << a.name << "[" << i << "]";
    }
    for (size_t i = 0; a.kernels && i < a.count; i++) {
      if (i % 8 >= 5) {
        ASSERT_EQ(at(*ds, a, i), 0.0f) << a.name << " lane " << i;
      }
    }
  }
}

TEST(PolicyTrain, NoMovesOrExactTargetsLeaveTheGradientsAlone) {
  auto net = policytest::random_network(4);
  auto ds = std::make_unique<policy::PolicyNetwork>();
  auto scratch = std::make_unique<policy::PassScratch>();
  const State s = fen(POSITIONS[0]);
  ds->reset();
  const MiniState mini = record_of(s, 120);
  EXPECT_EQ(policy::fwdback(*net, *ds, mini, 0, 0, *scratch), 0.0);
  // One move whose target is what the network predicts: hyp - s = pred.
  evaltest::Lcg g(1);
  std::vector<import::MoveToken> tokens = tokens_of(s, g);
  tokens.resize(1);
  net->reset();  // every output 0: pred 0 for any move, so s = hyp
  tokens[0].score = 120;
  set_moves(tokens);
  EXPECT_EQ(policy::fwdback(*net, *ds, mini, 0, 1, *scratch), 0.0);
  const auto* f = reinterpret_cast<const float*>(ds.get());
  EXPECT_TRUE(std::all_of(f, f + sizeof(policy::PolicyNetwork) / 4, [](float x) { return x == 0.0f; }));
}

// A record's extra entry may carry a square without a piece (the record
// reader lets that through): it names nothing and changes nothing.
TEST(PolicyTrain, ExtraSquareWithoutAPieceIsIgnored) {
  auto net = policytest::random_network(6);
  auto ds = std::make_unique<policy::PolicyNetwork>();
  auto scratch = std::make_unique<policy::PassScratch>();
  evaltest::Lcg g(6);
  const State s = fen(POSITIONS[0]);
  const std::vector<import::MoveToken> tokens = tokens_of(s, g);
  set_moves(tokens);
  MiniState mini = record_of(s, 10);
  const double clean = policy::fwdback(*net, *ds, mini, 0, uint32_t(tokens.size()), *scratch);
  mini.variable[0] = {Null, 20};
  mini.variable[1] = {Null, 63};
  EXPECT_EQ(policy::fwdback(*net, *ds, mini, 0, uint32_t(tokens.size()), *scratch), clean);
}

// The pass keeps its arrays in the caller's scratch: it runs on a stack far
// smaller than its working set.
TEST(PolicyTrain, PassRunsOnASmallStack) {
  auto net = policytest::random_network(2);
  auto ds = std::make_unique<policy::PolicyNetwork>();
  auto scratch = std::make_unique<policy::PassScratch>();
  evaltest::Lcg g(2);
  const State s = fen(POSITIONS[0]);
  const std::vector<import::MoveToken> tokens = tokens_of(s, g);
  set_moves(tokens);
  struct Job {
    policy::PolicyNetwork *net, *ds;
    policy::PassScratch* scratch;
    MiniState mini;
    uint32_t n;
    double result;
  } job{net.get(), ds.get(), scratch.get(), record_of(s, 0), uint32_t(tokens.size()), -1.0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  Job& j = *static_cast<Job*>(p);
                  j.result = policy::fwdback(*j.net, *j.ds, j.mini, 0, j.n, *j.scratch);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(job.result, 0.0);
}

// ---- the hand-over

// A worker that has finished its batch starts the next one only when the
// trainer releases it: not on a wake-up while the others are still busy.
TEST(PolicyTrainer, FinishedWorkerWaitsForTheRelease) {
  policy::BatchGate gate;
  gate.begin(2);
  std::atomic<int> started{1};
  std::thread a([&] {
    gate.finish();
    if (gate.await_release(0)) started++;
  });
  while (gate.num_active.load() != 1) std::this_thread::yield();
  for (int i = 0; i < 100; i++) {
    gate.num_active.notify_all();
    gate.batch_seq.notify_all();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(started.load(), 1);
  gate.finish();  // the second worker
  gate.await_finished();
  gate.release(2);
  a.join();
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(gate.num_active.load(), 2u);
}

// Leaving an epoch early (a thread that cannot be started) stops and joins
// the workers already waiting.
TEST(PolicyTrainer, CrewJoinsWaitingWorkersOnTheWayOut) {
  policy::BatchGate gate;
  std::atomic<int> left{0};
  {
    policy::WorkerCrew crew(gate);
    gate.begin(2);
    for (int i = 0; i < 2; i++)
      crew.threads.emplace_back([&] {
        gate.finish();
        if (!gate.await_release(0)) left++;
      });
    while (gate.num_active.load() != 0) std::this_thread::yield();
  }
  EXPECT_EQ(left.load(), 2);
}

// ---- the trainer

// A moves file of `n` positions from random games.
std::string moves_file(size_t n, uint64_t seed) {
  evaltest::Lcg g(seed);
  std::string out;
  State s = State::startpos();
  for (size_t i = 0, ply = 0; i < n; i++, ply++) {
    auto [early, late] = s.legal_moves();
    const size_t count = early.len + late.len;
    if (count == 0 || ply == 80) {
      s = State::startpos();
      ply = 0;
      i--;
      continue;
    }
    const std::vector<import::MoveToken> tokens = tokens_of(s, g);
    import::append_moves_line(out, record_of(s, int16_t(int(g.below(401)) - 200)), tokens);
    const size_t k = g.below(count);
    s.apply(k < early.len ? early.moves[k] : late.moves[k - early.len]);
  }
  return out;
}

struct TrainDir {
  std::string dir;
  explicit TrainDir(const std::string& name) : dir(temp_path(name) + "/") { mkdir(dir.c_str(), 0700); }
  ~TrainDir() {
    for (int e = 0; e < 3; e++) {
      char name[32];
      std::snprintf(name, sizeof name, "epoch-%03d.zelm", e);
      unlink((dir + name).c_str());
      for (int layer = 1; layer <= 4; layer++) {
        std::snprintf(name, sizeof name, "%d-epoch-%03d", layer, e);
        unlink((dir + name + ".png").c_str());
        unlink((dir + name + ".ppm").c_str());
      }
    }
    rmdir(dir.c_str());
  }
};

// 128 positions from batches of 64: epoch 0 runs two batches (the first is
// the warm-up step, which changes nothing), epoch 1 one batch of 128.
TEST(PolicyTrainer, SeedZeroRunsGiveIdenticalCheckpoints) {
  const std::string data = temp_path("train.moves");
  write_file(data, moves_file(128, 1));
  TrainDir a("run-a"), b("run-b"), c("run-c");
  testing::internal::CaptureStderr();
  ASSERT_EQ(policy::train_policy(data, {2, a.dir, 64}), std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(policy::train_policy(data, {2, b.dir, 64}), std::nullopt);
  // The epoch lines stay (line feed), the batch size grows by 64.
  EXPECT_EQ(log.rfind("Loading...\x1b[K\r", 0), 0u);
  EXPECT_NE(log.find(",    64,     2\x1b[K\r\nPermuting"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(",   128,     1\x1b[K\r\n")) << log;
  const std::string a0 = read_file(a.dir + "epoch-000.zelm"), a1 = read_file(a.dir + "epoch-001.zelm");
  EXPECT_EQ(a0.size(), 2169868u);
  EXPECT_EQ(a0, read_file(b.dir + "epoch-000.zelm"));
  EXPECT_EQ(a1, read_file(b.dir + "epoch-001.zelm"));
  EXPECT_NE(a0, a1);
  // One batch only: the checkpoint is the initial draw of seed 0.
  ASSERT_EQ(policy::train_policy(data, {1, c.dir, 128}), std::nullopt);
  auto init = std::make_unique<policy::PolicyNetwork>();
  init->reset();
  rand::init_rand(0);
  init->perturb();
  policy::LoadResult r = policy::PolicyNetwork::load(c.dir + "epoch-000.zelm");
  ASSERT_TRUE(r.network);
  EXPECT_EQ(std::memcmp(r.network.get(), init.get(), sizeof(policy::PolicyNetwork)), 0);
  EXPECT_NE(a0, read_file(c.dir + "epoch-000.zelm"));
  unlink(data.c_str());
}

// The first two draws of each array of a fresh network (seed 0, in the
// order cw1, gw1 rows 0-15, then per tower w2, w3, w4 by live taps, then
// gw5), each sqrt(6) tri(u) times 1/sqrt(fan-in), worked out by
// scripts/training_fixtures.py.
TEST(PolicyTrainer, FreshNetworkDrawsEachArrayAtItsScale) {
  auto net = std::make_unique<policy::PolicyNetwork>();
  net->reset();
  rand::init_rand(0);
  net->perturb();
  const struct {
    const char* name;
    const float* at;
    double first, second;
  } cases[] = {
      {"cw1", &net->cw1[0][0], -0.375606388, 0.0164306294},
      {"gw1", &net->gw1[0][0], 0.0287666339, 0.0970063582},
      {"w2", &net->w2[0][0][0][0], 0.0157592949, -0.0446320772},
      {"w3", &net->w3[0][0][0][0], -0.0914760232, -0.00299636344},
      {"w4", &net->w4[0][0][0][0], 0.0465886928, 0.0456334651},
      {"w2 of tower 1", &net->w2[1][0][0][0], 0.0226358771, -0.0313343443},
      {"gw5", &net->gw5[0][0][0], 0.138434514, 0.0775622204},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.at[0], c.first, 1e-6 * std::fabs(c.first)) << c.name;
    EXPECT_NEAR(c.at[1], c.second, 1e-6 * std::fabs(c.second)) << c.name;
  }
}

// The first batch's lines of a 128-line file after the seed-0 draws and
// the first shuffle (scripts/training_fixtures.py).
constexpr int FIRST_BATCH[64] = {
    2,  3,  4,  6,  7,  9,   16,  17,  20,  22,  25,  26,  30,  31,  32,  34,  35,  37,  41,  42, 44, 45,
    48, 49, 52, 54, 55, 57,  58,  59,  60,  62,  63,  65,  68,  69,  71,  72,  74,  75,  76,  77, 82, 85,
    88, 89, 91, 93, 99, 102, 104, 105, 106, 107, 108, 111, 112, 115, 116, 118, 123, 125, 126, 127};

// Two batches of 64: the first batch trains only e2-e4, the second only
// g1-f3. Step 0 changes nothing (warm-up factor 0); step 1 moves the output
// bias of g1-f3, whose gradient G was 0 at step 0, by
// alpha u 2^(4 (u - 1)) m / (sqrt(v) + 2^-20), u = 2^-11, with the
// bias-corrected moments m = 0.125 G / (1 - b1^2) and
// v = (1 - b2) G^2 / (1 - b2^2), b1 = 0.875, b2 = 1 - 2^-9.
TEST(PolicyTrainer, SecondStepIsTheBiasCorrectedWarmUpStep) {
  const State s = State::startpos();
  const import::MoveToken pawn{import::move_code(test::find_move(s, "e2e4"), White), 100};
  const import::MoveToken knight{import::move_code(test::find_move(s, "g1f3"), White), 100};
  std::string text;
  for (int i = 0, k = 0; i < 128; i++) {
    const bool first = k < 64 && FIRST_BATCH[k] == i;
    k += first;
    const import::MoveToken token[1] = {first ? pawn : knight};
    import::append_moves_line(text, record_of(s, 0), token);
  }
  const std::string data = temp_path("steps.moves");
  write_file(data, text);
  TrainDir out("steps");
  testing::internal::CaptureStderr();
  const IoStatus e = policy::train_policy(data, {1, out.dir, 64});
  testing::internal::GetCapturedStderr();
  unlink(data.c_str());
  ASSERT_EQ(e, std::nullopt);

  const double b1 = 0.875, b2 = 0.998046875, u = 0x1p-11;
  const double alpha = 0x1p-11 * u * std::exp2(4 * (u - 1));
  // The workers' gradients of the last batch, summed over its 64 moves.
  auto step = [&](unsigned plane, unsigned sq) {
    double g = 0;
    for (const policy::PolicyNetwork& d : policy::DERIVS) g += d.b5[plane][sq];
    g /= 64;
    const double m = 0.125 * g / (1 - b1 * b1), v = (1 - b2) * g * g / (1 - b2 * b2);
    return -alpha * m / (std::sqrt(v) + 0x1p-20);
  };
  for (const auto& [plane, sq] : {std::pair{unsigned(Knight), 21u}, std::pair{6u, 6u}}) {
    const double want = step(plane, sq);
    EXPECT_NE(want, 0.0);
    EXPECT_NEAR(policy::PARAMS.b5[plane][sq], want, 1e-5 * std::fabs(want)) << plane << " " << sq;
  }
  EXPECT_EQ(policy::PARAMS.b5[Queen][21], 0.0f);  // no move of it
}

TEST(PolicyTrainer, MalformedLinesAreRefusedWithTheirNumber) {
  const std::string good = moves_file(1, 2);
  const std::string record = good.substr(0, 40);
  const std::string token = good.substr(40, 7);
  const struct {
    std::string line, message;
  } cases[] = {
      {"\n", "2: empty line"},
      {" \t\n", "2: empty line"},
      // Lines end in a line feed alone.
      {" \t\r\n", "2: incorrect length 4"},
      {good.substr(0, good.size() - 1) + "\r\n", "2: incorrect length " + std::to_string(good.size() + 1)},
      {record + "x" + token + "\n", "2: incomplete: " + record + "x" + token + "\n"},
      {record + token + "x\n", "2: incomplete: " + record + token + "x\n"},
      {record + " Z0G5CS\n", "2: assertion failed: u0 < 64 && u1 < 64 && u2 < 16"},
      {record + " Z0:5CS\n", "2: assertion failed: u0 < 64 && u1 < 64 && u2 < 16"},
      {record + " Z006CS\n", "2: assertion failed: k < 6 && s < 64 && d < 64"},
      {record + "\n", "2: empty move list: " + record + "\n"},
      {record + std::string(2000, ' ') + token + "\n",
       "2: line of 2048 bytes, longer than any position needs"},
  };
  const std::string data = temp_path("bad.moves");
  for (const auto& c : cases) {
    write_file(data, good + c.line + good);
    TrainDir out("bad");
    const IoStatus e = policy::train_policy(data, {1, out.dir});
    ASSERT_TRUE(e.has_value()) << c.line;
    EXPECT_EQ(e->message, c.message);
  }
  unlink(data.c_str());
}

// The last line follows the rule of every reader of training files: taken
// when it is whole without its line feed, left out with a note when a write
// cut it short (also between two tokens).
TEST(PolicyTrainer, UnfinishedLastLineIsLeftOutWithANote) {
  const std::string lines = moves_file(64, 5);
  const std::string last = moves_file(65, 5).substr(lines.size());
  const std::string whole = last.substr(0, last.size() - 1);
  const std::string data = temp_path("last.moves");
  const std::string note = "note: " + data + ": ignored unfinished last line 65 (";
  const struct {
    std::string tail;
    size_t positions;
    std::string note;
  } cases[] = {
      {whole, 65, ""},
      {whole.substr(0, whole.size() - 7), 64, note + std::to_string(whole.size() - 7) + " bytes"},
      {whole.substr(0, 44), 64, note + "44 bytes"},
      {whole.substr(0, 40), 64, note + "40 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    write_file(data, lines + c.tail);
    TrainDir out("last");
    testing::internal::CaptureStderr();
    const IoStatus e = policy::train_policy(data, {1, out.dir, 64});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(e, std::nullopt) << e->message;
    EXPECT_EQ(policy::DATASET_POSNS.size(), c.positions);
    EXPECT_EQ(err.find("note: ") == std::string::npos, c.note.empty()) << err;
    EXPECT_NE(err.find(c.note), std::string::npos) << err;
  }
  // The tool says the same, and its run goes on (its batches are of 512).
  const std::string many = moves_file(512, 5);
  write_file(data, many + moves_file(513, 5).substr(many.size(), 44));
  const std::string tool_note = "note: " + data + ": ignored unfinished last line 513 (";
  TrainDir out("tool");
  const test::ToolRun run = test::run_tool("train_policy", {data, out.dir, "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(tool_note + "44 bytes without a line feed)\n"), std::string::npos) << run.err;
  EXPECT_TRUE(policy::PolicyNetwork::load(out.dir + "epoch-000.zelm").network);
  unlink(data.c_str());
}

// policy_check over no position prints no figure: it refuses, with the
// reason; a record that is no position is refused with its number.
TEST(PolicyTrainer, PolicyCheckRefusesAFileWithoutPositions) {
  const std::string good = moves_file(3, 7);
  std::string two_on_one = good.substr(0, good.find('\n') + 1);
  two_on_one[20] = two_on_one[4];
  const std::string data = temp_path("check.moves");
  const struct {
    std::string content, error;
  } cases[] = {
      {"", ": no positions read (the file holds no record)\n"},
      {good.substr(0, 50), ": no positions read (the file holds no record)\n"},
      {good + two_on_one, ": 4: record has two pieces on one square\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(data, c.content);
    const test::ToolRun r = test::run_tool("policy_check", {"builtin", data});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(data + c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  write_file(data, good);
  const test::ToolRun r = test::run_tool("policy_check", {"builtin", data});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("positions 3 ", 0), 0u) << r.out;
  unlink(data.c_str());
}

// A link planted at the checkpoint's fixed name is replaced by the
// checkpoint, never written through.
TEST(PolicyTrainer, CheckpointReplacesASymbolicLink) {
  const std::string data = temp_path("link.moves");
  write_file(data, moves_file(64, 4));
  TrainDir out("link");
  const std::string target = temp_path("link-target");
  write_file(target, "keep");
  const std::string checkpoint = out.dir + "epoch-000.zelm";
  ASSERT_EQ(symlink(target.c_str(), checkpoint.c_str()), 0);
  EXPECT_EQ(policy::train_policy(data, {1, out.dir, 64}), std::nullopt);
  EXPECT_EQ(read_file(target), "keep");
  struct stat st;
  ASSERT_EQ(lstat(checkpoint.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(policy::PolicyNetwork::load(checkpoint).network);
  unlink(target.c_str());
  unlink(data.c_str());
}

// A checkpoint that cannot be written whole (the disk is full) ends the
// run with an error naming it; the earlier checkpoint of that name stays.
TEST(PolicyTrainer, FailedCheckpointLeavesTheEarlierOne) {
  const std::string data = temp_path("full.moves");
  write_file(data, moves_file(64, 4));
  TrainDir out("full");
  const std::string checkpoint = out.dir + "epoch-000.zelm";
  const std::unique_ptr<policy::PolicyNetwork> earlier = policy::built_in();
  ASSERT_FALSE(earlier->save(checkpoint));
  IoStatus e;
  {
    const test::FileSizeLimit full(1 << 20);
    e = policy::train_policy(data, {1, out.dir, 64});
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, checkpoint + ": File too large");
  policy::LoadResult r = policy::PolicyNetwork::load(checkpoint);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->checksum(), earlier->checksum());
  EXPECT_EQ(test::names_in(out.dir), std::vector<std::string>{"epoch-000.zelm"});
  unlink(data.c_str());
}

// Two batches of 64 in one epoch: the workers are released twice (the thread
// sanitizer runs this one), and the checkpoint loads.
TEST(PolicyTrainer, TinyRunHandsBatchesOverCleanly) {
  const std::string data = temp_path("tiny.moves");
  write_file(data, moves_file(128, 3));
  TrainDir out("tiny");
  ASSERT_EQ(policy::train_policy(data, {1, out.dir, 64}), std::nullopt);
  EXPECT_TRUE(policy::PolicyNetwork::load(out.dir + "epoch-000.zelm").network);
  unlink(data.c_str());
}

// The command's only answer is the trainer's error, which ends the program.
TEST(PolicyTrainer, PolicyCommandReturnsTheLoadingError) {
  uci::Loop loop;
  uci::set_up(loop);
  bool quit = false;
  EXPECT_FALSE(uci::handle_line(loop, "policy\n", quit));  // no file named: nothing happens
  const std::string data = temp_path("command.moves");
  write_file(data, "\n");
  const IoStatus e = uci::handle_line(loop, "policy " + data + "\n", quit);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "1: empty line");
  unlink(data.c_str());
}

}  // namespace
}  // namespace corvane
