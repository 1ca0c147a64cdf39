#pragma once
// Argument reading and refusals shared by the tools.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "util.h"

namespace corvane::tools {

// The optional COUNT argument argv[i]: `fallback` when absent, nothing (with
// the message written) when it is not an unsigned number.
inline std::optional<uint64_t> count_argument(int argc, char** argv, int i, uint64_t fallback) {
  if (argc <= i) return fallback;
  std::optional<uint64_t> v = util::parse_unsigned(argv[i]);
  if (!v) std::fputs("COUNT must be an unsigned number\n", stderr);
  return v;
}

// The refusal of a check that read no position from `path`, with the
// reason: figures over nothing would look perfect.
inline int no_positions(const char* path, uint64_t limit) {
  std::fprintf(stderr, "%s: no positions read (%s)\n", path,
               limit == 0 ? "COUNT is 0" : "the file holds no record");
  return 1;
}

// An error about the file `path`, named once: operating-system errors and
// the readers' refusals lead with the name already.
inline void report(const char* path, const IoError& e) {
  const std::string d = e.debug();
  if (e.message.starts_with(path))
    std::fprintf(stderr, "%s\n", d.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", path, d.c_str());
}

}  // namespace corvane::tools
