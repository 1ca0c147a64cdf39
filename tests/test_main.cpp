#include <gtest/gtest.h>

#include "cache.h"
#include "dest.h"
#include "quant.h"
#include "tablebase.h"

// The process-wide tables are built once, as the program does at start-up.
int main(int argc, char** argv) {
  corvane::dest::generate_tables();
  corvane::quant::initialize_quantized();
  corvane::tablebase::build_3man();
  corvane::cache::initialize_cache(size_t(16) << 20);  // the searches' table
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
