#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora::util {

enum class IoKind { NotFound, PermissionDenied, AlreadyExists, InvalidInput, Other };

// "not found", "permission denied", ...: the kind field of log records.
std::string_view io_kind_name(IoKind kind);

struct IoError {
  IoKind kind;
  std::string message;
};

Result<std::string, IoError> read_file(const std::filesystem::path& path);

// Regular files are the user's alone (0600), executables 0755 (POSIX only).
enum class FileMode { Regular, Executable };

// Writes "{name}.{pid}.tmp" beside the target, flushes it to the disk and
// renames it over the target, so a crash leaves either the old or the new
// content. The folder must exist. The temporary file never remains.
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                        FileMode mode = FileMode::Regular);

// The temporary file that write_file_atomic uses for a target.
Result<std::filesystem::path, IoError> atomic_temp_path(const std::filesystem::path& path,
                                                         unsigned long pid);

unsigned long current_pid();

// The folder and any missing parents, created for the user alone (0700 on
// POSIX); an existing folder is narrowed to 0700, its parents are left as
// they are. A file in the way is an error.
Result<void, IoError> make_private_folder(const std::filesystem::path& folder);

// An empty file for the user alone (0600 on POSIX) when none exists, else the
// existing file narrowed to 0600. Never opens an existing file, so another
// opener's locks on it stay intact.
Result<void, IoError> make_private_file(const std::filesystem::path& path);

}  // namespace velmora::util
