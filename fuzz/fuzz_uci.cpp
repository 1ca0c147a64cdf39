// Feeds arbitrary lines to the command loop, one input at a time, from the
// start position. Lines that start searches or long work (go, perft, proof,
// auto), that wait (stop), end the loop (quit, exit), ask for large tables
// or read and write files named by the input (lp, ip) are left out.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "dest.h"
#include "quant.h"
#include "tablebase.h"
#include "uci.h"

using namespace corvane;

namespace {

uci::Loop* LOOP = nullptr;
constexpr uint64_t MAX_FUZZ_MIB = 64;

bool left_out(std::string_view line) {
  util::Tokens tokens(line);
  std::optional<std::string_view> first = tokens.next();
  if (!first) return false;
  for (std::string_view w : {"go", "perft", "proof", "auto", "stop", "quit", "exit", "lp", "ip"}) {
    if (*first == w) return true;
  }
  if (*first != "hash" && *first != "setoption") return false;
  while (auto w = tokens.next()) {
    std::optional<uint64_t> n = util::parse_unsigned(*w);
    if (n && *n > MAX_FUZZ_MIB) return true;
  }
  return false;
}

void reset(uci::Loop& loop) {
  loop.root = State::startpos();
  loop.root.initialize_nnue();
  loop.history.clear();
  loop.search_threads = 1;
  loop.search_overhead = 10;
  util::STDOUT_ISATTY = -1;
  util::STDERR_ISATTY = -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dest::generate_tables();
  tablebase::build_3man();
  quant::initialize_quantized();
  LOOP = new uci::Loop;
  uci::set_up(*LOOP);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uci::Loop& loop = *LOOP;
  reset(loop);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    size_t nl = input.find('\n');
    size_t len = nl == std::string_view::npos ? input.size() : nl + 1;
    std::string_view line = input.substr(0, len);
    input.remove_prefix(len);
    if (left_out(line)) continue;
    bool quit = false;
    if (uci::handle_line(loop, line, quit) || quit) break;
  }
  return 0;
}
