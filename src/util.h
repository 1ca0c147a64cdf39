#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A value or a short fixed error text, as the position and move parsers return.
template <class T>
struct Result {
  T value{};
  const char* error = nullptr;

  static Result ok(T v) { return Result{std::move(v), nullptr}; }
  static Result fail(const char* e) { return Result{T{}, e}; }
  bool is_ok() const { return error == nullptr; }
  explicit operator bool() const { return error == nullptr; }
};

// An input/output error: an operating-system error (errno) or one made by the
// program (kind Other with a message such as "missing signature").
struct IoError {
  enum class Kind : uint8_t { NotFound, PermissionDenied, UnexpectedEof, InvalidData, Other };
  Kind kind = Kind::Other;
  int os_code = 0;  // errno, 0 when the program made the error
  std::string message;

  static IoError os(int code);
  static IoError other(std::string msg);
  static IoError eof();
  // Structured description printed after "Error: " when the program fails.
  std::string debug() const;
  // An operating-system error with its message led by "PATH: ", so that
  // it says which file (once; the program's own messages say it already).
  IoError about(const std::string& path) const;
};

// Empty on success.
using IoStatus = std::optional<IoError>;

namespace util {

// Opens path for reading (fd, close-on-exec) only when it is a regular file.
// Anything else is refused with "PATH is not a regular file" without
// waiting: a FIFO without a writer would block the open for ever, and a
// directory or device is no file of this program.
IoStatus open_regular(const std::string& path, int& fd);

// A file written whole or not at all. open() creates a fresh temporary beside
// the target, exclusively and never through a symbolic link; commit() makes
// it durable and renames it over the target, which until then keeps what it
// held (a link at the target is replaced, not followed). A temporary that is
// not committed is removed, so a failed or interrupted save never leaves a
// cut-off file under the target's name. Errors name the target.
struct ReplacingFile {
  std::string path, temp;
  int fd = -1;

  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() { discard(); }

  IoStatus open(const std::string& target);
  IoStatus commit();
  void discard();
};

// Writes these bytes whole to fd (short writes and interruptions resumed).
IoStatus write_all(int fd, const void* data, size_t len);

// The standard stream, 1 or 2, that path already is (the same open file:
// /dev/stdout, /proc/self/fd/1, or the file the stream is redirected to), so
// that records never mix with the program's own lines; 0 when it is neither,
// or when the shared file is a device that keeps nothing, such as /dev/null.
int standard_stream_of(const std::string& path);

// A broken internal invariant: writes the message on standard error and ends
// the process.
[[noreturn]] void fatal(const char* message);
// fatal("internal error: entered unreachable code").
[[noreturn]] void unreachable();

// Writes the whole text to standard output or standard error and flushes it.
// When the write fails the session is over and nobody is left to read a
// report: the process ends quietly (std::quick_exit), with status 0 when the
// reader has closed its end of a pipe (SIGPIPE is ignored) and 1 for any
// other failure.
void write_or_end(std::FILE* stream, std::string_view text);

// Tri-state terminal flags: unset (-1), false (0), true (1). Only the "isatty"
// command changes them.
inline int8_t STDOUT_ISATTY = -1;
inline int8_t STDERR_ISATTY = -1;
inline unsigned NUM_CORES = 0;

// True only when the flag of stream 1 or 2 is set to true.
bool isatty(int stream);
// The processors this process may really use: those of its CPU affinity
// mask, fewer when a cgroup's CPU bandwidth limit allows less; at least 1.
unsigned num_cores();
// The processors a CPU bandwidth limit of `quota` per `period` (microseconds,
// as cgroup files write them) keeps busy, rounded up; none for an unlimited
// quota ("max", -1) or words that do not read as a limit.
std::optional<unsigned> quota_cores(std::string_view quota, std::string_view period);

struct Affinity {
  enum class Scheme : uint8_t { Scheduler, Contiguous, Alternating };
  Scheme scheme = Scheme::Scheduler;
  unsigned count = 0;
};
inline constexpr Affinity AFFINITY{};
int assign_proc(Affinity affinity, unsigned id);

uint64_t pdep(uint64_t a, uint64_t mask);

float harsh_compress(float x);
float d_harsh_compress(float x);

// Open-addressing set of non-zero 64-bit keys.
struct SetU64 {
  std::vector<uint64_t> ary;
  uint64_t sz = 0;
  uint8_t lg = 3;

  SetU64();
  uint64_t capacity() const { return uint64_t(1) << lg; }
  bool insert(uint64_t x);
  void resize();
};

// Splits a text on ASCII white space (space, tab, line feed, form feed,
// carriage return); the parsers consume words from it one at a time.
struct Tokens {
  std::string_view rest;

  explicit Tokens(std::string_view text) : rest(text) {}
  std::optional<std::string_view> next();
  std::optional<std::string_view> peek() const;
};

// Park/unpark for one waiting thread: an unpark before the park is kept as a
// token, so a wake-up is never lost. Used only off the search path.
struct Parker {
  std::mutex mutex;
  std::condition_variable cv;
  bool token = false;

  void park() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return token; });
    token = false;
  }
  // The longest single timed wait; longer ones are cut to it (callers that
  // wait longer re-park in a loop). Beyond about 292 years the conversion to
  // nanoseconds overflows and the wait would return at once, so a huge
  // timeout would spin. Negative and not-a-number timeouts do not wait.
  static constexpr double MAX_PARK_SECONDS = 3600.0;

  // Returns after `seconds` (at most MAX_PARK_SECONDS) at the latest.
  void park_timeout(double seconds) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::duration<double>(clamp_park(seconds)), [&] { return token; });
    token = false;
  }
  static double clamp_park(double seconds) { return seconds > 0 ? std::min(seconds, MAX_PARK_SECONDS) : 0.0; }
  void unpark() {
    {
      std::lock_guard lock(mutex);
      token = true;
    }
    cv.notify_one();
  }
};

bool is_space(char c);
std::string_view trim(std::string_view s);

// Strict unsigned decimal parse: an optional leading '+', then digits only,
// no overflow past `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max = UINT64_MAX);

}  // namespace util
}  // namespace corvane
