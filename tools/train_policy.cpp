// Runs the policy trainer for a fixed number of epochs with its checkpoints
// and pictures under a prefix of one's choice (the "policy" command runs for
// ever and writes into /tmp/), so that a pipeline can pick the best epoch.
//
//   train_policy MOVES PREFIX EPOCHS
#include <cstdio>
#include <string>

#include "dest.h"
#include "policy.h"
#include "util.h"

using namespace corvane;

int main(int argc, char** argv) {
  std::optional<uint64_t> epochs = argc == 4 ? util::parse_unsigned(argv[3], 1 << 20) : std::nullopt;
  if (!epochs || *epochs == 0) {
    std::fputs("usage: train_policy MOVES PREFIX EPOCHS\n", stderr);
    return 2;
  }
  dest::generate_tables();
  policy::TrainLimits limits;
  limits.epochs = int(*epochs);
  limits.out = argv[2];
  if (IoStatus e = policy::train_policy(argv[1], limits)) {
    std::fprintf(stderr, "%s\n", e->debug().c_str());
    return 1;
  }
  return 0;
}
