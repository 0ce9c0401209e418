#pragma once
// What must hold in a queue folder after any crash and a new opening: every
// row has its three complete image files, and no folder lives without a row.
// The crash test's steps are shared; each platform starts and kills the child.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <set>
#include <thread>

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

// The child's work: opens the queue in `folder`, calls `ready`, then enqueues
// captures of the round until it is killed. Returns the child's exit code
// when it stops by itself: 2 when the queue cannot be opened, 3 when an
// enqueue fails.
inline int enqueue_until_killed(const fs::path& folder, const std::string& round, const std::function<void()>& ready) {
  auto opened = store::open(folder, std::make_shared<fakes::FakeClock>());
  if (!opened) return 2;
  ready();
  for (int i = 0;; ++i) {
    if (!(*opened)->enqueue(crash_capture("r" + round + "-" + std::to_string(i)))) return 3;
  }
}

// A process killed at any point of an enqueue leaves either the row with its
// three files or neither, once the queue is opened again.
class StoreCrashSteps : public QueueFolder {
 protected:
  // Starts a child that runs enqueue_until_killed on `folder` for the round,
  // waits until it is ready, then waits `delay` and kills it. False, with the
  // failure added, when the child never got ready or stopped by itself.
  virtual bool kill_enqueuing_child(int round, std::chrono::microseconds delay) = 0;

  void expect_killed_enqueues_leave_whole_captures(int rounds) {
    using std::chrono::microseconds;
    // Kills land anywhere in the first three enqueues: measure how long one takes here.
    reopen();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(store->enqueue(crash_capture("calibration")));
    auto one = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
    const auto seed = crash_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> delay_us(0, 3 * one.count());

    std::size_t whole = 0;
    // More rounds while every kill came before the first enqueue finished.
    for (int round = 0; round < rounds || (whole == 0 && round < 4 * rounds); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      store.reset();
      if (!kill_enqueuing_child(round, microseconds(delay_us(random)))) return;
      reopen();
      ASSERT_TRUE(store);
      // Earlier rounds' captures were checked already: keep each check to this round's work.
      whole += expect_whole_captures(*store) - 1;
      if (HasFailure()) return;
      sql("DELETE FROM captures WHERE id <> 'calibration'");
      reopen();
    }
    EXPECT_GT(whole, 0u) << "no enqueue finished before a kill: the test proved nothing";
  }
};

}  // namespace velmora::queue::testing
