#include <benchmark/benchmark.h>

#include "dest.h"

int main(int argc, char** argv) {
  corvane::dest::generate_tables();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
