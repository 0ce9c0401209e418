#pragma once
// Whole-file reads and crash-safe whole-file writes of capture images.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmora::queue::image_file {

// Creates or truncates `temp`, writes every byte, flushes it to the disk, closes
// it and renames it over `target`; the error is the system's text.
util::Result<void, std::string> write_durably(const std::filesystem::path& temp,
                                               const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes);

// Makes the renames inside `folder` durable (a no-op where the system does not need it).
util::Result<void, std::string> sync_folder(const std::filesystem::path& folder);

// What one cheap look at a file tells of its content: its size and the time
// of its last write (in the system's own units). A file rewritten since shows
// another stamp.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`; none when the file does not exist; the error is the system's text.
util::Result<std::optional<FileStamp>, std::string> stamp(const std::filesystem::path& path);

// The whole file into `out`, whose memory is reused; false when the file does
// not exist; the error is the system's text. `stamp`, when given, receives the
// file's stamp as it stood before the read.
util::Result<bool, std::string> read_into(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                          FileStamp* stamp = nullptr);

}  // namespace velmora::queue::image_file
