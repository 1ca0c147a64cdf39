#pragma once
// Files for the training-data tests.
#include <string>

#include "test_files.h"

namespace corvane::datatest {

inline std::string temp_path(const std::string& name) { return test::temp_path("data", name); }

using test::read_file;
using test::write_file;

}  // namespace corvane::datatest
