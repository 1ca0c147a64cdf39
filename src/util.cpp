/*
 * Gives the rest of the program its system-facing helpers and a few small numeric and text tools.
 * A failed system call becomes an IoError through IoError::os, about adds the path, and the caller
 * receives it as an IoStatus, where an empty value means success. A ReplacingFile is opened,
 * written through its descriptor and then either committed over the target or discarded, so the
 * target keeps its old content until the rename. The processor count combines the affinity mask
 * with cgroup quotas and is kept in NUM_CORES after the first call.
 */
#include "util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__BMI2__)
#include <immintrin.h>
#endif

namespace corvane {
namespace {

// Codes outside these few become Other; nothing is lost, since IoError::os keeps the number as
// well and debug names it in finer detail.
IoError::Kind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoError::Kind::NotFound;
    case EACCES:
    case EPERM: return IoError::Kind::PermissionDenied;
    default: return IoError::Kind::Other;
  }
}

// The kind names a structured error description uses for operating-system
// errors; codes without a name of their own are "Uncategorized".
const char* errno_kind_name(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EPIPE: return "BrokenPipe";
    // EWOULDBLOCK is the same number as EAGAIN on Linux, so a second case for it would not
    // compile.
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EFBIG: return "FileTooLarge";
    case ENAMETOOLONG: return "InvalidFilename";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    default: return "Uncategorized";
  }
}

const char* kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::NotFound: return "NotFound";
    case IoError::Kind::PermissionDenied: return "PermissionDenied";
    case IoError::Kind::UnexpectedEof: return "UnexpectedEof";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so that a compiler
  // can warn when a new kind is left out.
  return "Other";
}

// A quoted text with the escapes of a debug description.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, because a plain char of 0x80 or more may be negative and would pass the test
  // for control characters below. Bytes of UTF-8 sequences are thus copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// A nonzero os_code marks an operating-system error; debug and about both decide by it, so the
// other two constructors store 0.
IoError IoError::os(int code) { return IoError{kind_of_errno(code), code, std::strerror(code)}; }
IoError IoError::other(std::string msg) { return IoError{Kind::Other, 0, std::move(msg)}; }
IoError IoError::eof() { return IoError{Kind::UnexpectedEof, 0, "failed to fill whole buffer"}; }

// An error made from ENOENT reads Os { code: 2, kind: NotFound, message: "No such file or
// directory" }, with the path inside the message if about has added it.
std::string IoError::debug() const {
  if (os_code != 0) {
    return "Os { code: " + std::to_string(os_code) + ", kind: " + errno_kind_name(os_code) +
           ", message: " + quoted(message) + " }";
  }
  if (kind == Kind::UnexpectedEof) return "Kind(UnexpectedEof)";
  return std::string("Custom { kind: ") + kind_name(kind) + ", error: " + quoted(message) + " }";
}

// Returns a copy with the path put before the message. Errors without a system code stay as they
// are, and the prefix test keeps a second call with the same path from adding it twice.
IoError IoError::about(const std::string& path) const {
  IoError e = *this;
  if (e.os_code != 0 && !e.message.starts_with(path + ": ")) e.message = path + ": " + e.message;
  return e;
}

namespace util {

// On success the caller owns fd and has to close it; on every failure fd is -1 and nothing stays
// open.
IoStatus open_regular(const std::string& path, int& fd) {
  fd = -1;
  const IoError not_regular = IoError::other(path + " is not a regular file");
  // Looked at before the open, so that no device or FIFO is opened at all;
  // the open does not block should one take the file's place in between,
  // and the open file is looked at again.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return IoError::os(errno).about(path);
  if (!S_ISREG(st.st_mode)) return not_regular;
  const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return IoError::os(errno).about(path);
  const int flags = ::fcntl(f, F_GETFL);
  // The test of flags stands before F_SETFL, so that a failed F_GETFL is not used as a set of
  // flags. Only O_NONBLOCK is cleared, and reads then block as usual.
  if (::fstat(f, &st) != 0 || flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(f);
    return IoError::os(err).about(path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(f);
    return not_regular;
  }
  fd = f;
  return std::nullopt;
}

namespace {

// A name for a temporary that no other writer is likely to pick; the
// exclusive create settles the rare clash. The process's random generator
// is left alone: runs repeat for a seed.
std::string temp_name(const std::string& dir) {
  // The counter separates calls within one process, the process id and the clock separate
  // processes. Threads may call this at the same time, as the increment is atomic.
  static std::atomic<uint64_t> counter{0};
  uint64_t x = uint64_t(::getpid()) << 32 ^ counter.fetch_add(1, std::memory_order_relaxed) ^
               uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9e3779b97f4a7c15;
  // Both steps, the shift with exclusive or and the multiplication by an odd number, can be
  // undone, so they spread the bits without making two different values equal.
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9;
  x ^= x >> 29;
  char buf[32];
  std::snprintf(buf, sizeof buf, ".corvane-%016llx.tmp", (unsigned long long)x);
  return dir + buf;
}

constexpr int TEMP_ATTEMPTS = 100;

}  // namespace

// A write may take only part of the data: if 6 of 10 bytes are accepted, the next round starts at
// byte 6 with 4 left. After an error, earlier parts may already be written.
IoStatus write_all(int fd, const void* data, size_t len) {
  auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::os(errno);
    p += n;
    len -= size_t(n);
  }
  return std::nullopt;
}

// An object may be reused: discard first closes and removes what an unfinished earlier use left
// behind.
IoStatus ReplacingFile::open(const std::string& target) {
  discard();
  path = target;
  // A directory or device at the target is no file of this program, and a
  // rename would put a file in its place.
  struct stat st;
  // lstat looks at a symbolic link itself, not at what it points to. A link is let through, and
  // the rename in commit then replaces the link and leaves the file it names alone.
  const bool present = ::lstat(path.c_str(), &st) == 0;
  if (present && S_ISDIR(st.st_mode)) return IoError::os(EISDIR).about(path);
  if (present && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return IoError::other(path + " is not a regular file");
  // The temporary goes into the target's own directory, because rename cannot cross file systems.
  // "out/a.bin" gives "out/", and a bare "a.bin" gives an empty prefix, the working directory.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; attempt++) {
    temp = temp_name(dir);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    const int err = errno;
    // The name was not created here, so it must be forgotten at once, or a later discard would
    // delete somebody else's file.
    temp.clear();
    if (err != EEXIST) return IoError::os(err).about(path);
  }
  if (fd < 0) return IoError::os(EEXIST).about(path);
  // An existing file's permissions carry over to its replacement.
  if (present && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  return std::nullopt;
}

// Needs a successful open before it. The data is forced to disk before the rename, so that a crash
// does not leave the target's name on a file whose content was never stored.
IoStatus ReplacingFile::commit() {
  int err = 0;
  if (::fsync(fd) != 0) err = errno;
  // Closed even when the sync failed, and the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  // Cleared before discard can run, which would otherwise close the same number a second time.
  fd = -1;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return IoError::os(err).about(path);
  }
  // The temporary's name is gone after the rename; clearing it keeps a later discard from
  // unlinking anything.
  temp.clear();
  return std::nullopt;
}

// Can be called in any state and more than once, since both members are reset to their empty
// values. The target is not touched.
void ReplacingFile::discard() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (!temp.empty()) ::unlink(temp.c_str());
  temp.clear();
}

// Returns 1 or 2 when path names the same file as standard output or standard error, and 0
// otherwise. Device and inode are compared, so different names of one file match; output wins when
// both streams share it.
int standard_stream_of(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return 0;
  for (int stream : {1, 2}) {
    struct stat st;
    if (::fstat(stream, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    // A character device that is no terminal, such as /dev/null, does not count as the stream.
    if (S_ISCHR(st.st_mode) && !::isatty(stream)) continue;
    return stream;
  }
  return 0;
}

// _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit flushes.
// Output already buffered comes before the message.
void fatal(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::_Exit(101);
}

void unreachable() { fatal("internal error: entered unreachable code"); }

void write_or_end(std::FILE* stream, std::string_view text) {
  // Cleared so that an EPIPE left by an earlier call cannot turn another failure into exit status
  // 0, which is meant for a reader that has gone away.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) return;
  // No destructors (other threads may still run), but the quick-exit hooks.
  std::quick_exit(errno == EPIPE ? 0 : 1);
}

// Answers from the two settings, not from the system; any value but 1 counts as no terminal.
bool isatty(int stream) {
  if (stream == 1) return STDOUT_ISATTY == 1;
  if (stream == 2) return STDERR_ISATTY == 1;
  return false;
}

std::optional<unsigned> quota_cores(std::string_view quota, std::string_view period) {
  const std::optional<uint64_t> q = parse_unsigned(quota), p = parse_unsigned(period);
  if (!q || !p || *q == 0 || *p == 0) return std::nullopt;
  // Rounds up, so a fraction of a processor counts as one: 150000 / 100000 gives 1 + 1 = 2, and
  // 50000 / 100000 gives 0 + 1 = 1. The cap comes before the narrowing to unsigned.
  return unsigned(std::min<uint64_t>(*q / *p + (*q % *p != 0), UINT_MAX));
}

namespace {

// A small kernel file; empty when it cannot be read.
std::string read_small_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  // The size is tested before each read, so the result can pass 65536 by up to 4095 bytes. After a
  // read error the part already read is returned.
  while (out.size() < 65536) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// Processors in the calling thread's affinity mask; 0 when it cannot be had.
unsigned affinity_cores() {
  // The mask size doubles from 1024 up to 1048576 processors until the kernel's mask fits.
  for (size_t cpus = 1024; cpus <= (size_t(1) << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    const int r = sched_getaffinity(0, size, set);
    const unsigned n = r == 0 ? unsigned(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (r == 0) return n;
    if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger
  }
  return 0;
}

// The bandwidth limit set on one cgroup directory: cpu.max ("max 100000" or
// "150000 100000") for cgroup v2, two files for the v1 cpu controller.
std::optional<unsigned> cgroup_dir_cores(const std::string& dir, bool v2) {
  if (v2) {
    const std::string text = read_small_file(dir + "/cpu.max");
    Tokens words(text);
    auto quota = words.next(), period = words.next();
    if (!quota || !period) return std::nullopt;
    return quota_cores(*quota, *period);
  }
  const std::string quota = read_small_file(dir + "/cpu.cfs_quota_us");
  const std::string period = read_small_file(dir + "/cpu.cfs_period_us");
  // A missing file reads as empty text, and an unlimited v1 quota is -1; neither parses as
  // unsigned, so both mean no limit.
  return quota_cores(trim(quota), trim(period));
}

// The tightest bandwidth limit on the process's cgroup or one of its
// ancestors, under the standard mount places. The walk goes up to "/"
// because a container sees its own cgroup mounted as the root.
std::optional<unsigned> cgroup_cores() {
  std::optional<unsigned> best;
  const std::string lines = read_small_file("/proc/self/cgroup");
  std::string_view rest = lines;
  while (!rest.empty()) {  // lines of "id:controllers:path"
    // The last line may lack its line feed; find then returns npos, and the minimum cuts it to the
    // remaining length.
    const size_t nl = std::min(rest.find('\n'), rest.size());
    const std::string_view row = rest.substr(0, nl);
    rest.remove_prefix(std::min(nl + 1, rest.size()));
    const size_t a = row.find(':'), b = row.find(':', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) continue;
    const std::string controllers(row.substr(a + 1, b - a - 1));
    // The v2 line has an empty controller field, as in "0::/user.slice".
    const bool v2 = controllers.empty();
    // The added commas make only the whole name match: "cpu,cpuacct" is accepted and "cpuset" is
    // not.
    if (!v2 && ("," + controllers + ",").find(",cpu,") == std::string::npos) continue;
    const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/" + controllers;
    std::string path(row.substr(b + 1));
    while (true) {
      const std::optional<unsigned> n = cgroup_dir_cores(root + (path == "/" ? "" : path), v2);
      if (n && (!best || *n < *best)) best = n;
      if (path.empty() || path == "/") break;
      const size_t slash = path.rfind('/');
      // "/a/b" is followed by "/a" and then "/", where the loop ends after looking at the root
      // itself.
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return best;
}

}  // namespace

// A nonzero NUM_CORES is returned as it stands. Otherwise 8 processors in the mask with a quota
// worth 2 give 2, and the result is at least 1 even when no source yields a count.
unsigned num_cores() {
  if (NUM_CORES != 0) return NUM_CORES;
  unsigned n = affinity_cores();
  if (n == 0) n = std::thread::hardware_concurrency();
  if (const std::optional<unsigned> limit = cgroup_cores()) n = std::min(n, *limit);
  NUM_CORES = std::max(n, 1u);
  return NUM_CORES;
}

int assign_proc(Affinity affinity, unsigned id) {
  // The result -1 means that no processor is assigned, either by choice of the scheme or because
  // id is not below the count.
  unsigned n = affinity.count;
  switch (affinity.scheme) {
    case Affinity::Scheme::Scheduler: return -1;
    case Affinity::Scheme::Contiguous: return id < n ? int(id) : -1;
    case Affinity::Scheme::Alternating: return id < n ? int((2 * id) % n + (2 * id) / n) : -1;
  }
  return -1;
}

uint64_t pdep(uint64_t a, uint64_t mask) {
#if defined(__BMI2__)
  return _pdep_u64(a, mask);
#else
  // Deposits the low bits of a, in order, at the set bits of mask: a = 101 and mask = 11010 in
  // binary give 10010, since mask bits 1, 3 and 4 receive 1, 0 and 1.
  uint64_t out = 0;
  for (uint64_t bit = 1; mask != 0; bit <<= 1) {
    uint64_t lowest = mask & (0 - mask);
    if (a & bit) out |= lowest;
    mask ^= lowest;
  }
  return out;
#endif
}

// The magnitude equals 2|x| / (|x| + 1), which grows towards 2, and the sign is kept: 0 gives 0, 1
// gives 1 and -3 gives -1.5.
float harsh_compress(float x) {
  float ax = std::fabs(x);
  return std::copysign(1.0f + (ax - 1.0f) / (ax + 1.0f), x);
}

// The slope of harsh_compress at its input x, not at its output: 2 at zero and 2 / 16 = 0.125 at 3
// or -3.
float d_harsh_compress(float x) {
  float d = std::fabs(x) + 1.0f;
  return 2.0f / (d * d);
}

// Zero marks a free slot. The table length is always 1 << lg, here 8, because probe depends on a
// power of two.
SetU64::SetU64() : ary(8, 0), sz(0), lg(3) {}

namespace {
// Linear probe from x's home slot; returns the slot holding x or the first
// empty one.
size_t probe(const std::vector<uint64_t>& ary, uint64_t x) {
  // The length less one masks the low bits: with 8 slots, 10 starts at slot 2, and 18 starts there
  // too and moves on to 3. A free slot must remain, or the search for an absent value would not
  // end.
  size_t mask = ary.size() - 1;
  size_t i = size_t(x) & mask;
  while (ary[i] != 0 && ary[i] != x) i = (i + 1) & mask;
  return i;
}
}  // namespace

bool SetU64::insert(uint64_t x) {
  // Zero cannot be stored, as it would look like a free slot.
  if (x == 0) fatal("assertion failed: x != 0");
  size_t i = probe(ary, x);
  if (ary[i] == x) return false;
  ary[i] = x;
  ++sz;
  if (2 * sz > capacity()) resize();
  return true;
}

void SetU64::resize() {
  if (lg >= 59) fatal("capacity overflow");
  ++lg;
  std::vector<uint64_t> fresh(size_t(1) << lg, 0);
  // Each value is placed anew, because one more bit of it now chooses the home slot.
  for (uint64_t x : ary) {
    if (x != 0) fresh[probe(fresh, x)] = x;
  }
  ary.swap(fresh);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The result points into s and is valid only as long as its text; all-blank input gives an empty
// view.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Takes decimal digits after at most one plus sign. Empty text, a lone "+", a minus sign or any
// blank gives nothing, so callers trim first.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace util

// The word is a view into the original text. At the end rest is emptied, so further calls keep
// returning nothing.
std::optional<std::string_view> util::Tokens::next() {
  size_t i = 0;
  while (i < rest.size() && is_space(rest[i])) ++i;
  if (i == rest.size()) {
    rest = {};
    return std::nullopt;
  }
  size_t j = i;
  while (j < rest.size() && !is_space(rest[j])) ++j;
  std::string_view word = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return word;
}

std::optional<std::string_view> util::Tokens::peek() const {
  // Advancing a copy leaves this object's position alone, and the returned view stays good because
  // it refers to the text, not to the copy.
  Tokens copy = *this;
  return copy.next();
}

}  // namespace corvane
