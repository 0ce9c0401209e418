/*
 * Linux backend of the single-instance start. The first process binds an abstract Unix socket
 * named after the identifier and user id and serves it from a listener thread. Later starts
 * connect, send the encoded Launch, close their writing side and wait for a "1" reply. start
 * alternates between handing over and binding, and it retries when another start binds between the
 * two. Both sides check the peer's uid through SO_PEERCRED, and each send and receive waits at
 * most five seconds.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "framework/single_instance.h"
#include "util/thread_name.h"

namespace velmora::framework::single_instance {

namespace {

// Bounds the loop in start, which repeats only when another process takes the name between a
// refused connect and the bind.
constexpr int kAttempts = 5;
constexpr timeval kPeerTimeout{5, 0};  // a peer that stalls longer is given up

// Abstract names live in the network namespace, shared by every user: the user id
// keeps users apart, and both ends check the other's credentials.
std::string socket_name(std::string_view identifier) {
  return "velmora-instance/" + std::string(identifier) + "/" + std::to_string(getuid());
}

socklen_t make_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Names longer than sun_path minus its leading zero are cut. The returned length counts only the
  // used bytes, because an abstract name is not NUL-terminated and trailing zeros would become
  // part of it.
  std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // sun_path[0] == 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // If the credentials cannot be read, the peer is treated as another user.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void set_timeouts(int fd) {
  // Errors are ignored; without the timeouts the socket still works but a stalled peer is not
  // given up.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kPeerTimeout, sizeof kPeerTimeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kPeerTimeout, sizeof kPeerTimeout);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer's end of writing; false on error, time-out or too much.
bool read_all(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each append, so at most kMaxMessage plus one buffer is held before giving up.
    if (out.size() > kMaxMessage) return false;
  }
}

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class SocketGuard final : public Guard {
 public:
  SocketGuard(int listener, Callback on_second) : listener_(listener), on_second_(std::move(on_second)) {
    // Without the pipe, the destructor wakes poll by shutting down the listener instead.
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }

  ~SocketGuard() override {
    // One byte on the wake pipe makes poll in run return, which ends the thread.
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    else shutdown(listener_, SHUT_RDWR);
    // The join comes before the close, so the thread never polls a closed descriptor.
    thread_.join();
    close(listener_);
    if (wake_[0] >= 0) close(wake_[0]), close(wake_[1]);
  }

 private:
  void run() {
    util::name_this_thread("velmora-single");
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Waits with no timeout on the listener and, when the pipe exists, on its reading end.
      int n = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      // Activity on the wake pipe, a poll error or a broken listener ends the thread.
      if (n < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Clients are served one at a time on this thread, so a stalled peer delays the next start
      // by up to the timeouts.
      serve(client);
      close(client);
    }
  }

  void serve(int client) {
    if (!same_user(client)) return;
    set_timeouts(client);
    std::string message;
    if (!read_all(client, message)) return;
    auto launch = decode(message);
    if (!launch) return;
    // The reply goes out before the callback, so the second process can end without waiting on the
    // callee.
    write_all(client, "1");  // the second start may end now
    if (on_second_) on_second_(std::move(*launch));
  }

  int listener_;
  int wake_[2] = {-1, -1};
  Callback on_second_;
  std::thread thread_;
};

enum class HandOver { done, no_instance, failed };

// done only after the running instance replied "1"; no_instance when nobody listens, so start may
// bind; failed, with `error` set, otherwise.
HandOver hand_over(const sockaddr_un& addr, socklen_t len, const Launch& self, std::string& error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = os_error("socket");
    return HandOver::failed;
  }
  HandOver result = HandOver::failed;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    // These two errors are taken to mean no listener holds the name; any other connect error is a
    // failure.
    result = errno == ECONNREFUSED || errno == ENOENT ? HandOver::no_instance : HandOver::failed;
    if (result == HandOver::failed) error = os_error("connect");
  } else if (!same_user(fd)) {
    // Someone else holds this user's name: never give them the arguments.
    error = "the single-instance socket belongs to another user";
  } else {
    set_timeouts(fd);
    std::string ack;
    // Shutting down the writing side is what lets the listener's read_all see the end of the data
    // and reply.
    if (write_all(fd, encode(self)) && shutdown(fd, SHUT_WR) == 0 && read_all(fd, ack) && ack == "1") {
      result = HandOver::done;
    } else {
      error = "the running instance did not take the start";
    }
  }
  close(fd);
  return result;
}

}  // namespace

Outcome start(std::string_view identifier, const Launch& self, Callback on_second) {
  sockaddr_un addr;
  socklen_t len = make_address(socket_name(identifier), addr);
  Outcome out;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (hand_over(addr, len, self, out.error)) {
      case HandOver::done:
        out.handed_over = true;
        return out;
      case HandOver::failed:
        // A failed hand-over ends without binding, with `error` already set.
        return out;
      case HandOver::no_instance:
        break;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      out.error = os_error("socket");
      return out;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && listen(fd, 16) == 0) {
      // on_second is moved only on this path, which returns at once, so a later attempt never sees
      // it moved.
      out.guard = std::make_unique<SocketGuard>(fd, std::move(on_second));
      // A returned guard comes with an empty error.
      out.error.clear();
      return out;
    }
    int err = errno;
    close(fd);
    // Only EADDRINUSE means another start won the race; any other bind error ends the start.
    if (err != EADDRINUSE) {
      errno = err;
      out.error = os_error("bind");
      return out;
    }
    // Another start bound the name between our two steps: hand over to it.
  }
  // Reached after five rounds of a refused connect followed by a lost bind; the caller runs on
  // without a guard.
  out.error = "the single-instance socket kept changing hands";
  return out;
}

Launch this_launch(int argc, char** argv) {
  Launch l;
  for (int i = 0; i < argc; ++i) l.args.emplace_back(argv[i]);
  std::error_code ec;
  // The error-code overload does not throw; on failure it gives an empty path, so cwd stays empty.
  l.cwd = std::filesystem::current_path(ec).string();
  return l;
}

}  // namespace velmora::framework::single_instance
