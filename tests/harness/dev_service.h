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
#include <vector>

extern char** environ;

namespace velmora::fakes {

class DevService {
 public:
  // `extra`: more options of tools/dev-server/main.mjs (--https-dir, --update-package ...).
  DevService(std::string node, std::string script, std::vector<std::string> extra = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{node, script, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    // "velmora dev server: http://127.0.0.1:PORT/api/v1", then with https
    // "velmora dev server (https): https://127.0.0.1:PORT/api/v1 (CA certificate: FILE)",
    // then "update key (VELMORA_UPDATER_PUBKEY): KEY" last.
    for (std::string line; read_line(line);) {
      if (line.starts_with("velmora dev server: ")) {
        api_ = line.substr(line.find("http://"));
      } else if (line.starts_with("velmora dev server (https): ")) {
        auto at = line.find("https://");
        https_api_ = line.substr(at, line.find(' ', at) - at);
        auto ca = line.find("(CA certificate: ");
        if (ca != std::string::npos) ca_file_ = line.substr(ca + 17, line.size() - ca - 18);
      } else if (line.starts_with("update key (VELMORA_UPDATER_PUBKEY): ")) {
        pubkey_ = line.substr(line.find(": ") + 2);
        break;
      }
    }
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
  // With --https-dir: the TLS listener's API address and the CA that signed its certificate.
  const std::string& https_api() const { return https_api_; }
  const std::string& ca_file() const { return ca_file_; }
  // This run's update key, Base64 of its minisign public-key file.
  const std::string& pubkey() const { return pubkey_; }

 private:
  bool read_line(std::string& line) {
    line.clear();
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 60'000) == 1 && ::read(out_, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string api_, https_api_, ca_file_, pubkey_;
};

}  // namespace velmora::fakes
