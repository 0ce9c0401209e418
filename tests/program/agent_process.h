#pragma once
// The agent as a child process: its output read line by line from a pipe,
// its end seen through a pidfd, so every wait is for the event itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::program::testing {

using Clock = std::chrono::steady_clock;

class Agent {
 public:
  // `env`: variables to set (a value) or remove (none) for the child.
  // `cwd`: the child's working folder (its relative paths land there).
  Agent(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
        const std::string& cwd) {
    // Everything the child needs is made before fork: a threaded parent's child may not allocate.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos) vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [name, value] : env) {
      if (value) vars[name] = *value;
      else vars.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies(argv);
    std::vector<char*> args;
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies takes its agent with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Agent() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (pidfd_ >= 0) close(pidfd_);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  pid_t pid() const { return pid_; }

  // Reads until a line containing `text` has arrived; false when the output
  // ends or `limit` passes first.
  bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return output_.find(text) != std::string::npos;
    }
    return true;
  }

  // Waits for the process to end (reading its output meanwhile); its exit
  // code, or none when it was killed by a signal or outlived `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
      pollfd p[2] = {{pidfd_, POLLIN, 0}, {out_, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || poll(p, out_ >= 0 ? 2 : 1, static_cast<int>(left)) <= 0) return std::nullopt;
      if (p[1].revents) drain_once();
      if (p[0].revents & POLLIN) {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
      }
    }
    while (out_ >= 0 && read_some(Clock::now() + std::chrono::seconds(5))) {
    }
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  void signal(int sig) { kill(pid_, sig); }

  const std::string& output() const { return output_; }

  // Lines of the output so far that contain `text`.
  int count(std::string_view text) const {
    int n = 0;
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
    return n;
  }

 private:
  // One read; false at the end of the output or the deadline.
  bool read_some(Clock::time_point deadline) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    return drain_once();
  }
  bool drain_once() {
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string output_;
};

}  // namespace velmora::program::testing
