#include "framework/application.h"

#include <algorithm>
#include <ostream>

namespace velmora::framework {

std::ostream& operator<<(std::ostream& out, const StartError& error) { return out << error.text; }

util::Result<bool, std::string> automation_requested(const std::vector<std::string>& args, std::string_view channel) {
  if (std::find(args.begin(), args.end(), "--automation") == args.end()) return false;
  // Beta builds reach real users: only staging builds may be driven from outside.
  if (channel != "staging") return util::Err{std::string("automation mode is not available in this build")};
  return true;
}

}  // namespace velmora::framework
