/*
 * Turns the state of a running search into text for the protocol and the terminal. Node counters
 * are summed over the thread contexts into one Counts value, which the info line, the progress
 * line and the summary take as an argument, so their figures come from one snapshot. The
 * formatters only build and return strings ending in a newline; writing is a separate step through
 * the emitter.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "formats.h"
#include "global.h"
#include "score.h"
#include "search_internal.h"

namespace corvane::search {

// One line (or block) per write, so that lines of different threads never
// interleave.
void emit(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// "info" and "bestmove" are left out only when both streams are terminals.
bool protocol_output() { return !(util::isatty(1) && util::isatty(2)); }

namespace {

// Zero, negative and NaN inputs give 0. The cap lies just below the largest signed 64-bit value,
// so llround stays in range; 1234.5 gives 1235.
uint64_t round_count(double x) { return x > 0 ? uint64_t(std::llround(std::min(x, 9.2e18))) : 0; }

// Appends the pieces in order (chains of operator+ on strings trip a false
// -Wrestrict warning in GCC 12).
template <class... Parts>
void append(std::string& s, const Parts&... parts) {
  (s.append(parts), ...);
}

}  // namespace

Counts count_nodes() {
  Counts c;
  // The smaller of the two sizes keeps the index inside the vector and leaves out contexts beyond
  // the current thread count.
  size_t n = std::min<size_t>(global::num_threads(), global::GLOB.context.size());
  for (size_t i = 0; i < n; i++) {
    const context::Context& ctx = *global::GLOB.context[i];
    c.main += ctx.main_nodes();
    c.quies += ctx.resolving_nodes();
    c.leaf += context::peek(ctx.r_nodes_at_length[0]);
    c.tbhits += context::peek(ctx.tb_hits);
  }
  return c;
}

std::string info_line(unsigned step, unsigned seldepth, const Counts& c, double elapsed, int16_t score,
                      const context::Line& line) {
  using std::to_string;
  // A zero elapsed time reports 0 nps instead of dividing; 3000 nodes in 1.5 s give 2000.
  const uint64_t nodes = c.total(), nps = elapsed > 0 ? round_count(double(nodes) / elapsed) : 0;
  std::string s = "info depth ";
  append(s, to_string(step), " seldepth ", to_string(seldepth), " nodes ", to_string(nodes), " tbhits ",
         to_string(c.tbhits), " time ", to_string(round_count(elapsed * 1000.0)), " nps ", to_string(nps),
         " score ", score::format_uci_score(score));
  if (!line.empty()) {
    s.append(" multipv 1 pv");
    for (const Move& m : line) append(s, " ", m.algebraic());
  }
  s.append("\n");
  return s;
}

bool same_line(const context::Line& a, const context::Line& b) {
  // The sizes must be compared first: this form of std::equal takes its length from a alone and
  // would read past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The terminal's line for one completed step; `replace` erases the
// previous one first.
std::string progress_line(bool replace, unsigned step, const Step& r, double elapsed, const Counts& c,
                          int16_t score, const State& root, const context::Line& line) {
  // Moves the cursor up one line and clears it, which relies on the previous progress line having
  // ended with a newline.
  std::string s = replace ? "\x1b[A\x1b[K" : "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3u ", step);
  append(s, buf, "\x1b[2m", std::to_string(r.low_fails), "/", std::to_string(r.high_fails), "\x1b[22m ",
         formats::format_time(elapsed), " \x1b[2m", formats::format_node_compact(c.total()), "\x1b[22m");
  if (global::syzygy_enabled()) append(s, " \x1b[2m", formats::format_node_compact(c.tbhits), "\x1b[22m");
  // The score counts for the side to move, so with Black to move +50 is shown as -50.
  const int16_t white_view = root.turn == White ? score : int16_t(-score);
  std::snprintf(buf, sizeof buf, " \x1b[1m%6s\x1b[22m", score::format_score(white_view).c_str());
  s.append(buf);
  State scratch = root.clone_empty();
  // Each move is written against the position before it, so the text must be made before the move
  // is applied to the scratch copy.
  for (const Move& m : line) {
    append(s, " ", m.in_context(scratch));
    scratch.apply(m);
  }
  s.append("\n");
  return s;
}

std::string summary(unsigned completed, const context::Context& ctx0, const Counts& c, double elapsed,
                    size_t threads) {
  const uint64_t total = c.total();
  std::string s;
  char buf[160];
  std::snprintf(buf, sizeof buf, "  depth %u/%u/%u\n", completed, ctx0.main_reach(), ctx0.resolving_reach());
  s.append(buf);
  auto share = [&](const char* what, uint64_t n) {
    std::snprintf(buf, sizeof buf, "   \x1b[2m%snode %s %2.0f%%\x1b[22m\n", formats::format_node(n).c_str(),
                  what, double(n) * 100.0 / double(total));
    s.append(buf);
  };
  share("main", c.main);
  share("leaf", c.leaf);
  // Leaf nodes are taken out of the quiescence count so the three shares add up to the total: main
  // 600, quies 400 and leaf 300 print 60%, 30% and 10%.
  share("extn", c.quies - c.leaf);
  const double rate = double(total) / elapsed;
  append(s, "   ", formats::format_node(total), "node\n");
  append(s, "   ", formats::format_node(round_count(rate)), "node/s\n");
  if (threads > 1) append(s, "   ", formats::format_node(round_count(rate / double(threads))), "nps/th\n");
  append(s, " ", formats::format_time(elapsed), elapsed < 60 ? " seconds\n" : " elapsed\n");
  return s;
}

std::string bestmove_line(const Move& best) {
  std::string answer = "bestmove ";
  append(answer, best.algebraic(), "\n");
  return answer;
}

}  // namespace corvane::search
