#pragma once
// What must hold in a queue folder after any crash and a new opening: every
// row has its three complete image files, and no folder lives without a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <set>

#include "queue/queue_fixture.h"

namespace velmora::queue::testing {

// Images whose bytes follow from the id, large enough that writing takes a while.
inline queue::NewCapture crash_capture(const std::string& id) {
  auto c = sample_capture(id);
  auto fill = [&](std::size_t n, char salt) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(id[i % id.size()] + salt + i / 977);
    return out;
  };
  c.images.original = fill(96 * 1024, 'o');
  c.images.thumb = fill(3 * 1024, 't');
  c.images.tooltip = fill(20 * 1024, 'p');
  return c;
}

// Rounds of the crash tests; VELMORA_QUEUE_CRASH_ROUNDS makes them longer or shorter.
inline int crash_rounds(int fallback) {
  const char* v = std::getenv("VELMORA_QUEUE_CRASH_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// The seed of the kill delays: VELMORA_QUEUE_CRASH_SEED replays a run, else a
// fresh one. Printed, and added to the test's record, so a failure names it.
inline std::uint32_t crash_seed() {
  const char* v = std::getenv("VELMORA_QUEUE_CRASH_SEED");
  std::uint32_t seed = v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : std::random_device{}();
  std::cout << "crash test seed " << seed << " (replay: VELMORA_QUEUE_CRASH_SEED=" << seed << ")" << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

// Checks the invariant on an opened store; returns the number of rows.
inline std::size_t expect_whole_captures(store::Store& s) {
  std::vector<std::string> ids;
  {
    auto c = sqlite::Connection::open((s.folder() / store::kDatabaseFile).string(), store::kBusyTimeoutMs).value();
    auto stmt = c.prepare("SELECT id FROM captures ORDER BY id");
    while (stmt->step().value()) ids.push_back(stmt->text(0));
  }
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    auto row = s.get(id).value().value();
    auto expected = crash_capture(id);
    const std::vector<std::uint8_t>* bytes[] = {&expected.images.original, &expected.images.thumb,
                                               &expected.images.tooltip};
    const std::uint64_t sizes[] = {row.original_size, row.thumb_size, row.tooltip_size};
    for (std::size_t i = 0; i < 3; ++i) {
      auto file = s.read_image(id, store::kImageVariants[i], row.content_type);
      if (!file || !*file) {
        ADD_FAILURE() << "missing " << store::variant_name(store::kImageVariants[i]);
        continue;
      }
      EXPECT_EQ(**file, *bytes[i]);
      EXPECT_EQ((*file)->size(), sizes[i]);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.capture_folder(id)),
                            std::filesystem::directory_iterator()),
              3);
  }
  std::set<std::string> rows(ids.begin(), ids.end());
  for (const auto& e : std::filesystem::directory_iterator(s.images_folder())) {
    EXPECT_TRUE(rows.count(e.path().filename().string())) << "folder without a row: " << e.path();
  }
  return ids.size();
}

}  // namespace velmora::queue::testing
