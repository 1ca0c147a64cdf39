#pragma once
// Argument reading shared by the tools.
#include <cstdint>
#include <cstdio>
#include <optional>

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

}  // namespace corvane::tools
