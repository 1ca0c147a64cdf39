#include <gtest/gtest.h>

#include "search.h"

namespace corvane::search {
namespace {

TEST(Repetition, TwofoldAndThreefold) {
  // Keys are small numbers; the last entry is the position on the board, and
  // a true flag marks the position reached by an irreversible move.
  struct Case {
    const char* what;
    History h;
    bool twofold, threefold;
  } cases[] = {
      {"empty", {}, false, false},
      {"single entry", {{7, false}}, false, false},
      {"no repetition", {{1, false}, {2, false}, {3, false}}, false, false},
      {"second occurrence", {{7, false}, {2, false}, {3, false}, {7, false}}, true, false},
      {"third occurrence", {{7, false}, {2, false}, {7, false}, {3, false}, {7, false}}, true, true},
      {"occurrence behind a flagged entry", {{7, false}, {2, true}, {3, false}, {7, false}}, false, false},
      {"occurrence in the flagged entry", {{5, false}, {7, true}, {3, false}, {7, false}}, true, false},
      {"third occurrence behind a flag",
       {{7, false}, {1, true}, {7, false}, {3, false}, {7, false}},
       true,
       false},
      {"flagged entry is the oldest counted", {{7, false}, {7, true}, {3, false}, {7, false}}, true, false},
      {"the last entry's own flag is not read", {{7, false}, {2, false}, {7, true}}, true, false},
      {"immediate repeat", {{7, false}, {7, false}}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(twofold(c.h), c.twofold) << c.what;
    EXPECT_EQ(threefold(c.h), c.threefold) << c.what;
  }
}

}  // namespace
}  // namespace corvane::search
