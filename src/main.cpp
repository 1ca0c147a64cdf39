#include <csignal>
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

// A signal that ends the program first removes the tables' links, then
// ends it as it would have.
static void end_by_signal(int sig) {
  syzygy::remove_links();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int main(int argc, char** argv) {
  (void)argv;
  // A reader that goes away makes writes fail instead of killing the
  // process; the output functions then end the session quietly.
  std::signal(SIGPIPE, SIG_IGN);
  std::at_quick_exit(syzygy::remove_links);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the parent ignores (nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) std::signal(sig, end_by_signal);
  }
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
