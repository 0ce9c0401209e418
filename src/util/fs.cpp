#include "util/fs.h"

#include <string>

namespace velmora::util {

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "not found";
    case IoKind::PermissionDenied: return "permission denied";
    case IoKind::AlreadyExists: return "already exists";
    case IoKind::InvalidInput: return "invalid input";
    case IoKind::Other: break;
  }
  return "other";
}

Result<std::filesystem::path, IoError> atomic_temp_path(const std::filesystem::path& path,
                                                         unsigned long pid) {
  if (path.empty() || path == path.root_path()) {
    return Err{IoError{IoKind::InvalidInput, "path has no parent"}};
  }
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return Err{IoError{IoKind::InvalidInput, "path has no file name"}};
  }
  auto temp_name = name;
  temp_name += "." + std::to_string(pid) + ".tmp";
  return path.parent_path() / temp_name;
}

}  // namespace velmora::util
