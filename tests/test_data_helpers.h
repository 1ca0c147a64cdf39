#pragma once
// Files for the training-data tests, and the data tools run as a user runs
// them.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace corvane::datatest {

inline std::string temp_path(const std::string& name) { return test::temp_path("data", name); }

using test::read_file;
using test::write_file;

// A finished run of a tool: its exit status (-1 when it did not exit) and
// what it wrote on standard error.
struct ToolRun {
  int status = -1;
  std::string err;
};

// Runs binary with args, its standard output on out_fd (as a shell
// redirection would put it) and its standard error collected.
inline ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, int out_fd) {
  ToolRun run;
  int e[2];
  if (pipe(e) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  posix_spawn_file_actions_addclose(&fa, e[0]);
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(e[1]);
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(e[0], buf, sizeof buf)) > 0;) run.err.append(buf, size_t(n));
  close(e[0]);
  int st = 0;
  if (spawned == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) run.status = WEXITSTATUS(st);
  return run;
}

}  // namespace corvane::datatest
