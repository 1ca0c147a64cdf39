#include <benchmark/benchmark.h>

#include "dest.h"
#include "tablebase.h"

int main(int argc, char** argv) {
  corvane::dest::generate_tables();
  corvane::tablebase::build_3man();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
