#pragma once
// The command loop in process, set up as at start-up.
#include <gtest/gtest.h>

#include <string>

#include "uci.h"
#include "util.h"

namespace corvane::test {

struct LoopFixture : testing::Test {
  uci::Loop loop;
  void SetUp() override { uci::set_up(loop); }
  // Hands the loop one command line; the line feed is added.
  IoStatus run(const std::string& line) {
    bool quit = false;
    return uci::handle_line(loop, line + "\n", quit);
  }
};

}  // namespace corvane::test
