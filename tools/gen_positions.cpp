// Fills a positions file by self-play with a fixed per-search effort (nodes
// or depth) instead of a time target, so that runs are repeatable for a seed
// and many processes, each with its own seed, can build one data set fast.
//
//   gen_positions OUTPUT SEED COUNT [--nodes N | --depth D] [--procs P]
//                 [--branch B] [--random-start] [--hash MIB] [--network FILE]
//                 [--moves]
//
// COUNT is the size of the whole data set; with --procs P this process
// writes its share (COUNT / P). --network plays with a weights file (as
// "load" reads it) instead of the built-in network, so that a training
// pipeline can generate with each generation's network. --moves writes
// moves lines for the policy network (COUNT then counts move tokens, and the
// effort is that of every child's search). The figures of the run go to
// standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache.h"
#include "datagen.h"
#include "dest.h"
#include "global.h"
#include "nnue.h"
#include "quant.h"
#include "state.h"
#include "tablebase.h"
#include "tool_args.h"
#include "util.h"

using namespace corvane;

namespace {

int usage() {
  std::fputs(
      "usage: gen_positions OUTPUT SEED COUNT [--nodes N | --depth D] [--procs P] [--branch B] "
      "[--random-start] [--hash MIB] [--network FILE] [--moves]\n",
      stderr);
  return 2;
}

bool number(const char* text, uint64_t max, uint64_t& out) {
  std::optional<uint64_t> v = util::parse_unsigned(text, max);
  if (v) out = *v;
  return v.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string path = argv[1];
  uint64_t seed = 0, count = 0, nodes = 5000, depth = 0, procs = 1, hash = 16;
  double branch = 5.0;
  bool random_start = false, moves = false;
  std::string network;
  if (!number(argv[2], UINT64_MAX, seed) || !number(argv[3], UINT64_MAX, count)) return usage();
  for (int i = 4; i < argc; i++) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--random-start") {
      random_start = true;
    } else if (a == "--moves") {
      moves = true;
    } else if (a == "--nodes" && has_value) {
      if (!number(argv[++i], UINT64_MAX, nodes)) return usage();
    } else if (a == "--depth" && has_value) {
      if (!number(argv[++i], 192, depth) || depth == 0) return usage();
    } else if (a == "--procs" && has_value) {
      if (!number(argv[++i], 255, procs) || procs == 0) return usage();
    } else if (a == "--network" && has_value) {
      network = argv[++i];
    } else if (a == "--hash" && has_value) {
      if (!number(argv[++i], 65536, hash) || hash == 0) return usage();
    } else if (a == "--branch" && has_value) {
      char* end = nullptr;
      branch = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0') return usage();
    } else {
      return usage();
    }
  }

  dest::generate_tables();
  tablebase::build_3man();
  if (!network.empty()) {
    nnue::LoadResult r = nnue::Network::load(network);
    if (!r.network) {
      tools::report(network.c_str(), *r.error);
      return 1;
    }
    nnue::NETWORK = *r.network;
  }
  quant::initialize_quantized();
  // As the program starts: entries of earlier searches still guide later ones.
  global::enable_prev_gen(true);
  if (!cache::initialize_cache(size_t(hash) << 20)) {
    std::fputs("unable to allocate transposition table\n", stderr);
    return 1;
  }

  datagen::OpeningParams args;
  args.total_todo = count;
  args.branch_target = branch;
  args.num_procs = uint8_t(procs);
  args.rand_startpos = random_start;
  args.gen_moves = moves;
  const datagen::Effort effort =
      depth ? datagen::Effort::fixed_depth(uint8_t(depth)) : datagen::Effort::node_budget(nodes);

  const auto t0 = std::chrono::steady_clock::now();
  datagen::Generated g = datagen::generate_training_data(path, args, State::startpos(), seed, effort);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (g.refusal) {
    std::fprintf(stderr, "refused: %s\n", g.refusal);
    return 1;
  }
  if (g.error) {
    tools::report(path.c_str(), *g.error);
    return 1;
  }
  std::printf(
      "games %llu positions %llu searches %llu nodes %llu seconds %.2f positions/s %.1f nodes/search %.0f\n",
      (unsigned long long)g.games, (unsigned long long)g.samples, (unsigned long long)g.searches,
      (unsigned long long)g.nodes, secs, double(g.samples) / secs,
      g.searches ? double(g.nodes) / double(g.searches) : 0.0);
  return 0;
}
