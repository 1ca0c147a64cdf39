#pragma once
// Shared by the search (search.cpp), its threads (search_threads.cpp) and
// its reports (search_report.cpp); not part of the search's interface.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "context.h"
#include "search.h"
#include "state.h"

namespace corvane::search {

// Iteration steps an abort never cuts short, so that a search ends with a
// score and a move. A halt ends them too, all but the kept ones
// (resolve::KEPT_STEPS).
inline constexpr unsigned SURE_STEPS = 4;
// First aspiration half-width of "search.0"; support threads start wider.
inline constexpr double MAIN_WINDOW = 250.0;

// Node counts over the contexts of the running search.
struct Counts {
  uint64_t main = 0, quies = 0, leaf = 0, tbhits = 0;
  uint64_t total() const { return main + quies; }
};

Counts count_nodes();

// One write and a flush per text, so that threads never interleave lines.
void emit(FILE* stream, const std::string& text);
// Whether "info" and "bestmove" lines are written at all.
bool protocol_output();

// The "info" line of a completed step.
std::string info_line(unsigned step, unsigned seldepth, const Counts& c, double elapsed, int16_t score,
                      const context::Line& line);
bool same_line(const context::Line& a, const context::Line& b);
// The terminal's line for one completed step.
std::string progress_line(bool replace, unsigned step, const Step& r, double elapsed, const Counts& c,
                          int16_t score, const State& root, const context::Line& line);
// The terminal's summary after the search.
std::string summary(unsigned completed, const context::Context& ctx0, const Counts& c, double elapsed,
                    size_t threads);
// The "bestmove" line.
std::string bestmove_line(const Move& best);

}  // namespace corvane::search
