#pragma once
// Drives the real program over pipes, as a client would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace corvane::test {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One running engine process. Standard output and standard error are read
// into `out` and `err` as they arrive; lines are taken from `out`.
struct Engine {
  pid_t pid = -1;
  int to_child = -1;  // the child's standard input
  int from_out = -1, from_err = -1;
  std::string out, err;
  std::optional<int> status;

  // stdin_fd >= 0 replaces the pipe to the child's standard input.
  explicit Engine(const std::vector<std::string>& args = {}, int stdin_fd = -1) {
    int in[2], o[2], e[2];
    if (pipe(in) != 0 || pipe(o) != 0 || pipe(e) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdin_fd >= 0 ? stdin_fd : in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    for (int fd : {in[0], in[1], o[0], o[1], e[0], e[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> argv_s{CORVANE_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, CORVANE_BINARY, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(o[1]);
    close(e[1]);
    to_child = in[1];
    from_out = o[0];
    from_err = e[0];
    if (stdin_fd >= 0) close_input();
    signal(SIGPIPE, SIG_IGN);
  }

  ~Engine() {
    if (pid > 0 && !status) {
      kill(pid, SIGKILL);
      wait(5);
    }
    for (int fd : {to_child, from_out, from_err})
      if (fd >= 0) close(fd);
  }

  bool running() const { return pid > 0; }

  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = write(to_child, p, left);
      if (n <= 0) return;
      p += n;
      left -= size_t(n);
    }
  }

  void close_input() {
    if (to_child >= 0) close(to_child);
    to_child = -1;
  }

  // Reads whatever arrives within `timeout` seconds (0: only what is there).
  // Returns false when both streams are closed.
  bool pump(double timeout) {
    pollfd fds[2] = {{from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
    if (from_out < 0 && from_err < 0) return false;
    int r = poll(fds, 2, int(timeout * 1000));
    if (r <= 0) return true;
    char buf[65536];
    int* fd[2] = {&from_out, &from_err};
    std::string* dst[2] = {&out, &err};
    for (int i = 0; i < 2; i++) {
      if (*fd[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(*fd[i], buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, size_t(n));
      } else {
        close(*fd[i]);
        *fd[i] = -1;
      }
    }
    return true;
  }

  // The next line of standard output, without its line feed.
  std::optional<std::string> line(double timeout = 20.0) {
    const Clock::time_point t0 = Clock::now();
    while (true) {
      if (size_t nl = out.find('\n'); nl != std::string::npos) {
        std::string l = out.substr(0, nl);
        out.erase(0, nl + 1);
        return l;
      }
      const double left = timeout - seconds_since(t0);
      if (left <= 0 || (from_out < 0)) return std::nullopt;
      pump(left);
    }
  }

  // Standard-output lines up to and including the first that starts with
  // `prefix`; empty when it does not come in time.
  std::vector<std::string> until(std::string_view prefix, double timeout = 20.0) {
    std::vector<std::string> lines;
    const Clock::time_point t0 = Clock::now();
    while (auto l = line(timeout - seconds_since(t0))) {
      lines.push_back(*l);
      if (l->starts_with(prefix)) return lines;
    }
    return {};
  }

  // Sends `command`, then "isready", and returns what the command wrote on
  // standard error: the loop writes it before it answers "readyok".
  std::string errors_of(std::string_view command) {
    err.clear();
    send(command);
    send("isready");
    until("readyok");
    pump(0);
    std::string e = err;
    err.clear();
    return e;
  }

  // Closes standard input (unless already closed), reads both streams to
  // their end and returns the exit status; -1 when it did not end in time.
  int finish(double timeout = 20.0) {
    close_input();
    return wait(timeout);
  }

  int wait(double timeout) {
    const Clock::time_point t0 = Clock::now();
    while (!status && seconds_since(t0) < timeout) {
      if (!pump(0.02)) usleep(10000);
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    while (pump(0.0) && (from_out >= 0 || from_err >= 0) && seconds_since(t0) < timeout) {
    }
    return status.value_or(-1);
  }
};

}  // namespace corvane::test
