/*
 * Covers the general utilities: terminal and core detection, processor assignment, bit deposit, a
 * hash set, text parsing, I/O error text and random numbers. Several of these keep process-wide
 * state. Tests that alter the terminal flags or the cached core count put the old values back at
 * the end, and the random tests call init_rand first, so their draws don't depend on which tests
 * ran before.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "rand.h"
#include "util.h"

namespace corvane {
namespace {

TEST(Util, TerminalFlagsCountOnlyWhenSetTrue) {
  const int8_t out = util::STDOUT_ISATTY, err = util::STDERR_ISATTY;
  // -1 must read as "not a terminal", just as 0 does; only 1 counts as true.
  util::STDOUT_ISATTY = util::STDERR_ISATTY = -1;
  EXPECT_FALSE(util::isatty(1));
  EXPECT_FALSE(util::isatty(2));
  util::STDOUT_ISATTY = 0;
  util::STDERR_ISATTY = 1;
  EXPECT_FALSE(util::isatty(1));
  EXPECT_TRUE(util::isatty(2));
  util::STDOUT_ISATTY = out;
  util::STDERR_ISATTY = err;
}

TEST(Util, NumCoresIsCachedAndPositive) {
  const unsigned n = util::num_cores();
  EXPECT_GE(n, 1u);
  EXPECT_EQ(util::NUM_CORES, n);
  EXPECT_EQ(util::num_cores(), n);
}

// The count follows the calling thread's affinity mask, as a process started
// under "taskset -c 0,1" has it.
TEST(Util, NumCoresHonoursTheAffinityMask) {
  const unsigned saved = util::NUM_CORES;
  // A cached value of 0 makes the next num_cores() call count again; without this reset it would
  // return the earlier answer.
  util::NUM_CORES = 0;
  const unsigned all = util::num_cores();
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  // Picks up to two CPUs from those this thread may use, since CPUs 0 and 1 need not be among
  // them.
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; c++)
    if (CPU_ISSET(c, &mine)) cpus.push_back(c);
  for (size_t keep = 1; keep <= cpus.size(); keep++) {
    unsigned seen = 0;
    // Passing 0 to sched_setaffinity changes only the calling thread, so a short-lived thread
    // takes the narrower mask and the test's own thread keeps its full one. If the call fails,
    // seen stays 0 and the check after the join fails.
    std::thread t([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < keep; i++) CPU_SET(cpus[i], &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) return;
      util::NUM_CORES = 0;
      seen = util::num_cores();
    });
    t.join();
    // Capped by the count under the full mask: if that was 1, keeping two CPUs must still give 1.
    EXPECT_EQ(seen, std::min<unsigned>(unsigned(keep), all)) << keep;
  }
  util::NUM_CORES = saved;
}

// Cores are quota divided by period, rounded up: 150000 / 100000 gives 2 and 50000 / 100000 gives
// 1. A zero or empty value on either side yields no limit, and a result too large for unsigned is
// held at its maximum.
TEST(Util, QuotaCoresRoundsUpAndKnowsNoLimit) {
  struct Case {
    const char *quota, *period;
    std::optional<unsigned> cores;
  };
  // "max" (cgroup v2) and -1 (v1) mean no limit; a huge quota must not
  // overflow on the way.
  const Case cases[] = {
      {"200000", "100000", 2},         {"150000", "100000", 2},
      {"50000", "100000", 1},          {"100000", "100000", 1},
      {"max", "100000", std::nullopt}, {"-1", "100000", std::nullopt},
      {"100000", "0", std::nullopt},   {"0", "100000", std::nullopt},
      {"", "", std::nullopt},          {"18446744073709551615", "1", 4294967295u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(util::quota_cores(c.quota, c.period), c.cores) << c.quota << " " << c.period;
}

TEST(Util, AssignProc) {
  using S = util::Affinity::Scheme;
  // Alternating hands out the even processors first, then the odd ones: with 6, id 2 gets 4 and id
  // 3 gets 1. Ids past the last processor get -1 under either scheme.
  const util::Affinity alt6{S::Alternating, 6}, alt8{S::Alternating, 8}, cont3{S::Contiguous, 3};
  const int want6[] = {0, 2, 4, 1, 3, 5, -1};
  for (unsigned id = 0; id < 7; ++id) EXPECT_EQ(util::assign_proc(alt6, id), want6[id]) << id;
  const int want8[] = {0, 2, 4, 6, 1, 3, 5, 7, -1};
  for (unsigned id = 0; id < 9; ++id) EXPECT_EQ(util::assign_proc(alt8, id), want8[id]) << id;
  EXPECT_EQ(util::assign_proc(cont3, 2), 2);
  EXPECT_EQ(util::assign_proc(cont3, 3), -1);
  EXPECT_EQ(util::assign_proc(util::AFFINITY, 0), -1);
}

// Reference: the k-th set bit of the mask receives bit k of the source.
uint64_t slow_pdep(uint64_t a, uint64_t mask) {
  // k counts the mask bits met so far, so it advances only on set mask bits while i visits every
  // position.
  uint64_t out = 0;
  for (int i = 0, k = 0; i < 64; ++i) {
    if (!(mask >> i & 1)) continue;
    if (a >> k & 1) out |= uint64_t(1) << i;
    ++k;
  }
  return out;
}

TEST(Util, Pdep) {
  // The mask has bits 1, 3 and 4 set. Source 0b101 fills the first and third of them, giving bits
  // 1 and 4.
  EXPECT_EQ(util::pdep(5, 0b11010), 0b10010u);
  EXPECT_EQ(util::pdep(~uint64_t(0), 0), 0u);
  EXPECT_EQ(util::pdep(~uint64_t(0), ~uint64_t(0)), ~uint64_t(0));
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) {
    // ANDing two draws leaves about a quarter of the mask bits set, so sparser masks are tried
    // than a single draw would give.
    const uint64_t a = rng(), m = rng() & rng();
    ASSERT_EQ(util::pdep(a, m), slow_pdep(a, m)) << a << " " << m;
  }
}

TEST(Util, HarshCompress) {
  EXPECT_EQ(util::harsh_compress(0.0f), 0.0f);
  EXPECT_EQ(util::harsh_compress(1.0f), 1.0f);
  // The values fit 2x / (1 + |x|), here -6 / 4 = -1.5, with slope 2 / (1 + |x|)^2, which is 2 at 0
  // and 0.5 at -1.
  EXPECT_EQ(util::harsh_compress(-3.0f), -1.5f);
  EXPECT_EQ(util::d_harsh_compress(0.0f), 2.0f);
  EXPECT_FLOAT_EQ(util::d_harsh_compress(-1.0f), 0.5f);
  EXPECT_FLOAT_EQ(util::harsh_compress(3.0f), 1.5f);
}

TEST(Util, SetU64GrowsPastHalfFullAndKeepsKeys) {
  util::SetU64 set;
  EXPECT_EQ(set.capacity(), 8u);
  for (uint64_t x = 1; x <= 4; ++x) EXPECT_TRUE(set.insert(x));
  EXPECT_EQ(set.capacity(), 8u);
  // Four keys in eight slots are exactly half full and still fit; the fifth would pass half, so
  // the table doubles. Inserting 3 again returns false and leaves the size at 5.
  EXPECT_TRUE(set.insert(5));
  EXPECT_EQ(set.capacity(), 16u);
  EXPECT_FALSE(set.insert(3));
  EXPECT_EQ(set.sz, 5u);
  // Keys sharing one home slot probe past each other and survive resizing.
  for (uint64_t x = 1; x <= 200; ++x) EXPECT_TRUE(set.insert(x << 20));
  for (uint64_t x = 1; x <= 200; ++x) EXPECT_FALSE(set.insert(x << 20));
  EXPECT_EQ(set.sz, 205u);
  EXPECT_LE(2 * set.sz, set.capacity());
}

TEST(Util, SetU64RefusesZero) { EXPECT_DEATH(util::SetU64().insert(0), "assertion failed: x != 0"); }

TEST(Util, Tokens) {
  // Spaces, tabs, line ends and form feeds all separate tokens, and runs of them count as one.
  // peek() shows the next token without consuming it, so next() returns the same one.
  util::Tokens t(" \tfen\r\nrest\f  x ");
  EXPECT_EQ(t.peek(), "fen");
  EXPECT_EQ(t.next(), "fen");
  EXPECT_EQ(t.next(), "rest");
  EXPECT_EQ(t.next(), "x");
  EXPECT_FALSE(t.next());
  EXPECT_FALSE(t.peek());
  EXPECT_FALSE(util::Tokens("").next());
  EXPECT_EQ(util::trim("\t a b \r\n"), "a b");
  EXPECT_EQ(util::trim("  "), "");
}

TEST(Util, ParseUnsigned) {
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  // The whole text must be digits after at most one plus sign, and max itself is allowed. Leading
  // zeros are fine; spaces, a minus sign or trailing letters are refused. The last entry is 2^64,
  // which must be rejected rather than wrap round to 0.
  const Case cases[] = {
      {"0", 65535, true, 0},
      {"+7", 65535, true, 7},
      {"65535", 65535, true, 65535},
      {"65536", 65535, false, 0},
      {"", 65535, false, 0},
      {"+", 65535, false, 0},
      {"-1", 65535, false, 0},
      {"1a", 65535, false, 0},
      {" 1", 65535, false, 0},
      {"++1", 65535, false, 0},
      {"007", 65535, true, 7},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    const auto v = util::parse_unsigned(c.text, c.max);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    // Reads the value only if there is one, so a wrong refusal is reported above without
    // dereferencing an empty optional.
    if (v && c.ok) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
}

TEST(Util, IoErrorDescriptions) {
  EXPECT_EQ(IoError::os(ENOENT).debug(),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError::os(ENOENT).kind, IoError::Kind::NotFound);
  EXPECT_EQ(IoError::other("missing signature").debug(),
            "Custom { kind: Other, error: \"missing signature\" }");
  EXPECT_EQ(IoError::eof().debug(), "Kind(UnexpectedEof)");
  EXPECT_EQ(IoError::eof().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(IoError::other("say \"hi\"").debug(), "Custom { kind: Other, error: \"say \\\"hi\\\"\" }");
  // Operating-system errors name their file once; the program's own
  // messages say what they mean already.
  const IoError named = IoError::os(ENOENT).about("a b");
  EXPECT_EQ(named.debug(), "Os { code: 2, kind: NotFound, message: \"a b: No such file or directory\" }");
  EXPECT_EQ(named.about("a b").message, named.message);
  EXPECT_EQ(IoError::other("missing signature").about("net").message, "missing signature");
}

TEST(Util, UnreachableEndsTheProcess) {
  EXPECT_DEATH(util::unreachable(), "internal error: entered unreachable code");
}

TEST(Rand, SeedingAndDraws) {
  rand::init_rand(0);
  EXPECT_EQ(rand::RNG_STATE, 0x95c44b18584d97c0ULL);
  const uint64_t first = rand::next_u64();
  // One step multiplies the seeded state and adds a constant; unsigned arithmetic wraps modulo
  // 2^64.
  EXPECT_EQ(first, 0x95c44b18584d97c0ULL * 0xd1342543de82ef95ULL + 0x96830c0d7ad107f9ULL);
  rand::init_rand(12345);
  uint64_t a[8];
  for (uint64_t& x : a) x = rand::next_u64();
  rand::init_rand(12345);
  for (uint64_t x : a) EXPECT_EQ(rand::next_u64(), x);
  rand::init_rand(9);
  const uint64_t whole = rand::next_u64();
  rand::init_rand(9);
  // A 32-bit draw is the upper half of one 64-bit draw. In a generator of this kind the low bits
  // repeat with much shorter periods.
  EXPECT_EQ(rand::next_u32(), uint32_t(whole >> 32));
}

// Each sampler has mean 0 and variance 1 within its bounds.
TEST(Rand, SamplersHaveUnitVariance) {
  rand::init_rand(1);
  const int n = 200000;
  double s64 = 0, q64 = 0, s32 = 0, q32 = 0, su = 0, qu = 0;
  for (int i = 0; i < n; ++i) {
    const double t = rand::triangular_f64(), f = rand::triangular_f32(), u = rand::uniform_f32();
    // A symmetric triangular distribution on [-a, a] has variance a^2 / 6, so unit variance needs
    // a = sqrt(6), about 2.449. For the uniform one it is a^2 / 3, so a = sqrt(3), about 1.732.
    ASSERT_LE(std::fabs(t), 2.449489742783178);
    ASSERT_LE(std::fabs(f), 2.4494898f);
    ASSERT_LE(std::fabs(u), 1.7320508f);
    s64 += t, q64 += t * t, s32 += f, q32 += f * f, su += u, qu += u * u;
  }
  // With 200000 draws the standard error of a mean is about 0.0022, so 0.02 leaves wide room. As
  // the means are near 0, the average square below serves as the variance.
  for (double m : {s64 / n, s32 / n, su / n}) EXPECT_NEAR(m, 0.0, 0.02);
  for (double v : {q64 / n, q32 / n, qu / n}) EXPECT_NEAR(v, 1.0, 0.02);
}

}  // namespace
}  // namespace corvane
