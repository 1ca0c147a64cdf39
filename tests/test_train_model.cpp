// The training model: activation, gradients against central differences,
// optimiser bookkeeping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_eval_support.h"
#include "training.h"

namespace corvane {
namespace {

using training::TrainingNetwork;

MiniState record(const char* fen) {
  Result<MiniState> m = MiniState::from(evaltest::fen(fen));
  EXPECT_TRUE(m.is_ok()) << fen;
  return m.value;
}

// Restores the process-wide slope after a test sets one.
struct LeakGuard {
  ~LeakGuard() { training::store_relu_params(0.0f); }
};

TEST(TrainModel, ActivationAndItsSlope) {
  LeakGuard guard;
  const struct {
    float leak, x, relu, d;
  } cases[] = {
      {0.0f, -3.0f, 0.0f, 0.0f},         {0.0f, 0.5f, 0.5f, 1.0f}, {0.0f, 7.0f, 1.0f, 0.0f},
      {0.0f, 0.0f, 0.0f, 1.0f},          {0.0f, 1.0f, 1.0f, 1.0f}, {0.0625f, -1.0f, -0.0625f, 0.0625f},
      {0.0625f, 2.0f, 1.0625f, 0.0625f},
  };
  for (const auto& c : cases) {
    training::store_relu_params(c.leak);
    const auto [leak, ofs] = training::load_relu_params();
    EXPECT_EQ(ofs, 1.0f - c.leak);
    EXPECT_EQ(training::relu(leak, ofs, c.x), c.relu) << c.leak << " " << c.x;
    EXPECT_EQ(training::d_relu(leak, c.x), c.d) << c.leak << " " << c.x;
  }
}

// Region of x with respect to the activation's kinks at 0 and 1.
int side_of_kinks(float x) { return x < 0.0f ? 0 : x > 1.0f ? 2 : 1; }

std::vector<int> kink_pattern(const training::Scratch& s) {
  std::vector<int> out;
  for (const auto& p : s.s1)
    for (float x : p) out.push_back(side_of_kinks(x));
  for (float x : s.s2) out.push_back(side_of_kinks(x));
  return out;
}

double harsh(double x) { return 2 * x / (1 + std::fabs(x)); }

// Half the squared error (in double precision from the float prediction)
// and the prediction.
std::pair<double, float> loss(TrainingNetwork& t, const MiniState& m, float target,
                              std::vector<int>* pattern) {
  const training::Selection sel = training::select(m);
  training::transpose_heads(t.params, t.heads);
  const float p = training::forward(t.params, t.heads, t.scratch, m, sel);
  if (pattern) *pattern = kink_pattern(t.scratch);
  const double e = harsh(p) - harsh(target);
  return {e * e / 2, p};
}

// Central difference for one parameter, or NaN when a step of h or -h moves
// any pre-activation across a kink (the slope changes there). Between kinks
// the prediction is linear in any one parameter: a first wide step measures
// its slope, and the difference is then taken over a step that moves the
// prediction by about 1e-3, small against the loss's curvature and large
// against the float rounding of the prediction.
double central_difference(TrainingNetwork& t, const MiniState& m, float target, float& w) {
  std::vector<int> base, up, down;
  loss(t, m, target, &base);
  const float saved = w;
  auto at = [&](float x, std::vector<int>* pattern) {
    w = x;
    auto r = loss(t, m, target, pattern);
    w = saved;
    return r;
  };
  for (float h = 0.25f; h > 1e-3f; h /= 2) {
    const auto [lu, pu] = at(saved + h, &up);
    const auto [ld, pd] = at(saved - h, &down);
    if (up != base || down != base) continue;
    const double slope = std::fabs(double(pu) - double(pd)) / (2.0 * double(h));
    const float step = float(std::min(double(h), 1e-3 / std::max(slope, 1e-9)));
    return (at(saved + step, nullptr).first - at(saved - step, nullptr).first) / (2.0 * double(step));
  }
  return std::nan("");
}

struct Probe {
  const char* what;
  float* param;
  float* grad;
};

TEST(TrainModel, BackwardPassMatchesCentralDifferences) {
  LeakGuard guard;
  training::store_relu_params(0.0625f);
  // Kings in different regions (so two bodies learn), White and Black to
  // move, heads 3 and 1.
  const char* fens[] = {
      "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQ1RK1 w - - 6 5",
      "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQK2R b KQ - 6 5",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 0 1",
  };
  evaltest::Lcg g(99);
  size_t checked = 0;
  for (const char* fen : fens) {
    auto t = TrainingNetwork::zero();
    t->params = *evaltest::random_network(5, 0.15f);
    for (auto& h : t->params.hd)
      for (float& w : h.w3) w = g.uniform(3.0f);
    const MiniState m = record(fen);
    const float target = 0.7f;
    t->train(m, target);
    const training::Selection sel = training::select(m);
    // Feature rows of the record, from the side to move's view.
    const training::Scratch& s = t->scratch;
    ASSERT_GT(s.count[0], 0u);
    ASSERT_GT(s.count[1], 0u);
    std::vector<Probe> probes;
    for (int i = 0; i < 12; i++) {
      const size_t n = g.below(256), side = g.below(2), k = g.below(8), p = g.below(2);
      const size_t row = s.rows[side][g.below(s.count[side])];
      const size_t idle = (row + 1 + g.below(383)) % 384;  // most likely no piece there
      probes.push_back({"w1 mover", &t->params.rn[sel.move_rdx].w1[side][row][n],
                        &t->g.rn[sel.move_rdx].w1[side][row][n]});
      probes.push_back({"w1 waiting", &t->params.rn[sel.wait_rdx].w1[1 - side][row][n],
                        &t->g.rn[sel.wait_rdx].w1[1 - side][row][n]});
      probes.push_back({"w1 idle row", &t->params.rn[sel.move_rdx].w1[side][idle][n],
                        &t->g.rn[sel.move_rdx].w1[side][idle][n]});
      probes.push_back({"b1 mover", &t->params.rn[sel.move_rdx].b1[n], &t->g.rn[sel.move_rdx].b1[n]});
      probes.push_back({"b1 waiting", &t->params.rn[sel.wait_rdx].b1[n], &t->g.rn[sel.wait_rdx].b1[n]});
      probes.push_back({"w2", &t->params.hd[sel.hdx].w2[k][p][n], &t->g.hd[sel.hdx].w2[k][p][n]});
      probes.push_back({"b2", &t->params.hd[sel.hdx].b2[k], &t->g.hd[sel.hdx].b2[k]});
      probes.push_back({"w3", &t->params.hd[sel.hdx].w3[k], &t->g.hd[sel.hdx].w3[k]});
    }
    probes.push_back({"b3", &t->params.hd[sel.hdx].b3, &t->g.hd[sel.hdx].b3});
    for (const Probe& pr : probes) {
      const double fd = central_difference(*t, m, target, *pr.param);
      if (std::isnan(fd)) continue;
      checked++;
      EXPECT_NEAR(*pr.grad, fd, 1e-3 * std::fabs(fd) + 1e-6) << fen << ": " << pr.what;
    }
  }
  EXPECT_GT(checked, 200u);  // the kinks excluded few samples
}

TEST(TrainModel, RecordSelectsBodiesAndHead) {
  const struct {
    const char* fen;
    size_t move_rdx, wait_rdx, hdx;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 0, 3},
      {"rnbq1rk1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQ - 0 1", 1, 0, 3},
      {"8/8/3k4/8/8/4K3/8/7q w - - 0 1", 2, 2, 0},
      {"8/pppp4/8/3k4/6K1/8/PPPP4/q7 w - - 0 1", 4, 4, 1},
  };
  for (const auto& c : cases) {
    const training::Selection sel = training::select(record(c.fen));
    EXPECT_EQ(sel.move_rdx, c.move_rdx) << c.fen;
    EXPECT_EQ(sel.wait_rdx, c.wait_rdx) << c.fen;
    EXPECT_EQ(sel.hdx, c.hdx) << c.fen;
  }
}

TEST(TrainModel, SeededMomentsStepAgainstTheGradient) {
  auto t = TrainingNetwork::zero();
  t->g.rn[2].w1[1][100][7] = 0.25f;
  t->g.hd[1].w3[3] = -0.5f;
  t->g.rn[0].b1[9] = 1.0f;  // neuron 9 is not seeded: its moments stay 0
  t->initialize_common_moments();
  t->initialize_moments(7);
  t->update(0.01f, 0.875f, 0.96875f, 1.0f / 4096);
  EXPECT_NEAR(t->params.rn[2].w1[1][100][7], -0.01f * 0.25f / (0.25f + 1.0f / 4096), 1e-7);
  EXPECT_NEAR(t->params.hd[1].w3[3], 0.01f * 0.5f / (0.5f + 1.0f / 4096), 1e-7);
  EXPECT_EQ(t->params.rn[1].w1[1][100][7], 0.0f);
  EXPECT_NE(t->params.rn[0].b1[9], 0.0f);      // m from (1 - beta) g alone
  EXPECT_EQ(t->g.rn[2].w1[1][100][7], 0.25f);  // the gradient is kept

  std::vector<nnue::NetworkBody> prev(nnue::REGIONS);
  for (auto& b : prev) std::memset(static_cast<void*>(&b), 0, sizeof b);
  training::zero(t->g);
  EXPECT_EQ(training::num_flips(t->g, prev.data()), 0u);
  for (auto& b : prev) std::fill(&b.w1[0][0][0], &b.b1[0] + nnue::HIDDEN, -1.0f);
  EXPECT_EQ(training::num_flips(t->g, prev.data()), training::FIRST_LAYER_VALUES);
}

}  // namespace
}  // namespace corvane
