#pragma once
// Helpers shared by the search tests: positions with accumulators, named
// moves, and the capture of what a search writes on a stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "global.h"
#include "search.h"
#include "state.h"
#include "test_support.h"
#include "timelimits.h"

namespace corvane::testing_search {

using test::find_move;
using test::move_name;
using test::position;

// Redirects file descriptor `fd` (1 or 2) into a temporary file until
// finish(); text() reads what has arrived so far.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    std::fflush(fd == 1 ? stdout : stderr);
    char tmpl[] = "/tmp/corvane-search-test-XXXXXX";
    file_ = mkstemp(tmpl);
    path_ = tmpl;
    saved_ = dup(fd);
    dup2(file_, fd);
  }
  ~Capture() { finish(); }

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string finish() {
    if (saved_ < 0) return final_;
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    final_ = text();
    close(file_);
    unlink(path_.c_str());
    return final_;
  }

 private:
  int fd_, file_, saved_;
  std::string path_, final_;
};

inline std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// The word after `key` in an info line ("score" gives "cp" or "mate"; use
// the two words after it with field(line, "score", 2)).
inline std::string field(const std::string& line, const std::string& key, int words = 1) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  for (size_t i = 0; i < w.size(); i++)
    if (w[i] == key) {
      std::string out;
      for (int k = 1; k <= words && i + k < w.size(); k++) out += (k > 1 ? " " : "") + w[i + k];
      return out;
    }
  return "";
}

// The first move of an info line's pv, "" when it has none.
inline std::string first_pv_move(const std::string& line) { return field(line, "pv"); }

inline void wait_until_idle() {
  while (global::searching()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A whole search from start to end with standard output captured.
inline std::string run_search(const State& s, const History& h, uint8_t depth, size_t threads = 1) {
  Capture out(1);
  limits::Limits lim;
  lim.depth = depth;
  search::SupervisorHandle handle = search::start_search(s, h, lim, threads, false);
  wait_until_idle();
  handle.thread.join();
  return out.finish();
}

}  // namespace corvane::testing_search
