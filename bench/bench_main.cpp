/*
 * Builds the shared tables and the quantized network before any benchmark runs; an unrecognized
 * argument ends the program with status 1.
 */
#include <benchmark/benchmark.h>

#include "dest.h"
#include "quant.h"
#include "tablebase.h"

int main(int argc, char** argv) {
  corvane::dest::generate_tables();
  corvane::tablebase::build_3man();
  corvane::quant::initialize_quantized();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
