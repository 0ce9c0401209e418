#pragma once
// The development web service (tools/dev-server, run with node) as a child
// process of a test; its first line of output names its API address.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace velmora::fakes {

class DevService {
 public:
  DevService(std::string node, std::string script) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {node.data(), script.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    if (posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    // "velmora dev server: http://127.0.0.1:PORT/api/v1"
    std::string line;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 60'000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    if (auto at = line.find("http://"); at != std::string::npos) api_ = line.substr(at);
  }
  ~DevService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);  // kept open until then: the service writes more lines
  }
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  const std::string& api() const { return api_; }  // empty when it did not start
  // Where its control paths (/__dev/...) live: the API address without "/api/v1".
  std::string base() const { return api_.substr(0, api_.find("/api/v1")); }
  // The listening port, as text.
  std::string port() const { return base().substr(base().rfind(':') + 1); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string api_;
};

}  // namespace velmora::fakes
