#pragma once
// A queue file that is not a database, and what a start must leave of it:
// the garbage moved aside once, whole, and a new queue in its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::program::testing {

inline constexpr std::uintmax_t kGarbageSize = 8192;

inline void write_garbage_queue(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "queue");
  std::ofstream(data / "queue" / "queue.sqlite3", std::ios::binary) << std::string(kGarbageSize, 'g');
}

inline void expect_garbage_moved_aside(const std::filesystem::path& data) {
  int broken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("queue.broken-")) {
      ++broken;
      EXPECT_EQ(std::filesystem::file_size(entry.path() / "queue.sqlite3"), kGarbageSize);
    }
  }
  EXPECT_EQ(broken, 1);
  std::ifstream db(data / "queue" / "queue.sqlite3", std::ios::binary);
  std::string header(15, '\0');
  db.read(header.data(), 15);
  EXPECT_EQ(header, "SQLite format 3");
}

}  // namespace velmora::program::testing
