#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "state/app_info.h"
#include "util/fs.h"

namespace velmora::state::app_info::platform {

std::string name() { return "LINUX"; }

std::string os_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = util::read_file(path)) return linux_version_text(*text);
  }
  return "Linux";
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

bool random_bytes(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace velmora::state::app_info::platform
