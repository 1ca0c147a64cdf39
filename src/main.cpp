#include <cstdio>
#include <cstdlib>
#include <string>

#include "dest.h"
#include "quant.h"
#include "syzygy.h"
#include "tablebase.h"
#include "uci.h"

using namespace corvane;

// Leaves without running destructors of process-wide records: a search
// started by the loop may still be running in them, and the exit ends it.
[[noreturn]] static void leave(int status) {
  syzygy::remove_links();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int main(int argc, char** argv) {
  (void)argv;
  // 1. Any argument at all, even an empty one, asks for the manual page.
  if (argc > 1) {
    const std::string text = std::string(uci::HELP) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    leave(0);
  }
  // 2. The start-up tables, in dependency order: move generation needs the
  // attack tables, the three-man table needs move generation, and the first
  // position's accumulators need the 16-bit network.
  dest::generate_tables();
  tablebase::build_3man();
  quant::initialize_quantized();
  // 3. The command loop.
  if (IoStatus e = uci::uci()) {
    const std::string line = "Error: " + e->debug() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    leave(1);
  }
  leave(0);
}
