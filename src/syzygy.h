#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "movetype.h"

namespace corvane {
struct State;
}

namespace corvane::syzygy {

// Loads the tables of path, a list of directories separated by ':'. Files
// that cannot be used safely are left out, each adding "file: reason" to
// refused when given; the first good copy of a file on the path is used.
bool initialize_syzygy(std::string_view path, std::vector<std::string>* refused = nullptr);
void disable_syzygy();
// Stops the probes of every table in use whose file changed on disk since it
// was checked, each adding "file: reason" to changed when given: the library
// maps the files it has used and cannot survive their change. One fstat per
// file in use; for the start of each search (probes already under way are
// not covered).
void drop_changed_tables(std::vector<std::string>* changed = nullptr);
// Removes the private directory of links the tables may be loaded from
// (made only when a file on the path was refused); for the program's ends.
// Safe in a signal handler and on any thread.
void remove_links();
// Largest number of men the loaded tables cover (0 when none are usable).
uint32_t syzygy_support();
std::optional<int16_t> probe_syzygy_wdl(const State& state, int16_t height);
std::optional<std::pair<int16_t, std::vector<Move>>> probe_syzygy_line(State& state);

}  // namespace corvane::syzygy
