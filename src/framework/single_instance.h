#pragma once
// One running instance per user: a second start hands its arguments and
// working folder to the first and ends.
//
// Linux: an abstract Unix socket named after the identifier and the user id;
// both ends check that the other runs as the same user (SO_PEERCRED).
// Windows: a named mutex in the session's namespace decides, and the second
// start sends WM_COPYDATA to the first's hidden message window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::framework::single_instance {

struct Launch {
  std::vector<std::string> args;  // UTF-8, the program's own path first
  std::string cwd;                // UTF-8
  bool operator==(const Launch&) const = default;
};

// Called on the instance's listener thread (named "velmora-single" on Linux), once per
// handed-over start; the callee posts to the main thread what must run there.
// It must not block for long: the next start waits for it.
using Callback = std::function<void(Launch)>;

// Held by the first instance: listens until destroyed.
class Guard {
 public:
  virtual ~Guard() = default;
};

struct Outcome {
  std::unique_ptr<Guard> guard;  // this process is the first instance
  bool handed_over = false;      // another instance took the start: end this process
  // Another instance runs but did not take the start (Windows: its mutex
  // refuses this user, or its window refused the message): end this process,
  // never a second agent on the same queue. `error` says why.
  bool unreachable = false;
  std::string error;  // otherwise: the mechanism failed; run on without it
};

Outcome start(std::string_view identifier, const Launch& self, Callback on_second);

// This process's arguments and working folder.
Launch this_launch(int argc, char** argv);

// The message between the two instances, shared by both backends.
std::string encode(const Launch& launch);
std::optional<Launch> decode(std::string_view bytes);

inline constexpr std::size_t kMaxMessage = 1 << 20;

}  // namespace velmora::framework::single_instance
