// The tick against the real capture queue: a SQLite file in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tick.h"
#include "engine/tick_fixture.h"
#include "harness/temp_dir.h"
#include "queue/store.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

class TickQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = queue::store::open(root_ / "queue", f_.clock);
    ASSERT_TRUE(opened) << opened.error().display();
    store_ = *opened;
    f_.engine = std::make_shared<core::Engine>(core::Engine::Services{"2.0.4", f_.clock, f_.random, f_.input, f_.idle,
                                                                      f_.window, f_.screenshots, store_, f_.uploads,
                                                                      f_.permissions, f_.events});
  }
  void TearDown() override {
    f_.engine.reset();
    store_.reset();
  }

  fakes::TempDir root_{"velmora-tick-"};
  TickFixture f_;
  std::shared_ptr<queue::store::Store> store_;
};

TEST_F(TickQueueTest, QueuedCaptureIsARowWithItsImagesAndAnnouncesTheQueue) {
  f_.start_run(0, 5);
  f_.input->counts = {3, 4};
  f_.window->window = sensors::window::ForegroundWindow{"caf\xe9 \xff", "editor"};

  auto first = capture_tick(*f_.engine);
  f_.clock->advance(10 * 60'000);
  auto second = capture_tick(*f_.engine);

  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(first.value() && second.value());
  EXPECT_LT(first.value()->id, second.value()->id);  // version 7 ids sort by time
  auto row = store_->get(first.value()->id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, queue::store::CaptureState::Pending);
  EXPECT_EQ((*row)->keyboard_count, 3u);
  EXPECT_EQ((*row)->window_title, "caf\xef\xbf\xbd \xef\xbf\xbd");  // repaired before it reached the queue
  auto original = store_->read_image(first.value()->id, queue::store::ImageVariant::Original, "image/webp");
  ASSERT_TRUE(original && *original);
  EXPECT_EQ(**original, std::vector<std::uint8_t>{'o'});

  auto events = f_.events->events();
  std::vector<core::QueueStatus> statuses;
  for (const auto& e : events) {
    if (auto s = std::get_if<core::QueueStatus>(&e)) statuses.push_back(*s);
  }
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].pending, 1u);
  EXPECT_EQ(statuses[1].pending, 2u);
  EXPECT_EQ(f_.uploads->wakes, 2);
}

}  // namespace
}  // namespace velmora::engine
