#pragma once
// Runs one of the workbench tools as a user does, and collects its exit
// status and both output streams.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace corvane::test {

struct ToolRun {
  int status = -1;  // the exit status; 128 + the signal when one ended it
  std::string out, err;
};

// The tool `name` (built beside the engine) with these arguments; its
// standard output goes to out_fd when one is given (as a shell redirection
// would put it), and `out` then stays empty.
inline ToolRun run_tool(const std::string& name, const std::vector<std::string>& args, int out_fd = -1) {
  const std::string program = std::string(CORVANE_TOOLS_DIR) + "/" + name;
  const std::string out_path = temp_path("tool", name + ".out"), err_path = temp_path("tool", name + ".err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    if (waitpid(pid, &st, 0) == pid) run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return run;
}

}  // namespace corvane::test
