#pragma once
// File and stream helpers of the tests: temporary files and directories,
// whole-file reads and writes, standard error captured.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::test {

using Bytes = std::vector<uint8_t>;

// The contents of a file (empty when it cannot be read), as text or as any
// other container of bytes: read_file<Bytes>(path).
template <class Out = std::string>
Out read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Out(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file with these bytes.
inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

template <class Byte>
void write_file(const std::string& path, const std::vector<Byte>& bytes) {
  static_assert(sizeof(Byte) == 1, "a vector of bytes");
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A file name under the tests' temporary directory; `group` keeps apart the
// files of tests that pick the same names, the process id those of
// parallel test runs.
inline std::string temp_path(const std::string& group, const std::string& name) {
  return testing::TempDir() + "corvane-" + group + "-" + std::to_string(getpid()) + "-" + name;
}

// A fresh directory under the system's temporary directory, removed with
// its contents at the end of the scope; path is empty when none was made.
struct TempDir {
  std::string path;
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& file) const { return path + "/" + file; }
};

// A fresh directory, with a trailing separator, that lasts until the test
// program ends (for files a whole suite shares).
inline std::string temp_dir() {
  static std::vector<std::unique_ptr<TempDir>> dirs;
  dirs.push_back(std::make_unique<TempDir>());
  return dirs.back()->path + "/";
}

// Whether anything, a dangling link included, is at path.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs f with PATH pointing nowhere, so the picture converter cannot start
// and the PPM stays for inspection.
template <class F>
auto without_converter(F f) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent-corvane-path", 1);
  auto result = f();
  setenv("PATH", saved.c_str(), 1);
  return result;
}

// What f writes on standard error.
template <class F>
std::string stderr_of(F f) {
  std::fflush(stderr);
  std::FILE* tmp = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(tmp), 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(tmp);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) text.append(buf, n);
  std::fclose(tmp);
  return text;
}

// A full disk, for this process and the programs it starts meanwhile: no
// file grows beyond `bytes`, and writes past it fail (EFBIG) instead of
// raising SIGXFSZ. The limit is lifted at the end of the scope.
struct FileSizeLimit {
  rlimit saved{};
  void (*saved_handler)(int) = SIG_DFL;
  explicit FileSizeLimit(rlim_t bytes) {
    saved_handler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit limit{bytes, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_handler);
  }
};

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvane::test
