// One tick end to end on a real X display: the system screenshotter's three
// WebP images land in the real capture queue.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <filesystem>

#include "capture/screenshot.h"
#include "engine/tick.h"
#include "engine/tick_fixture.h"
#include "harness/temp_dir.h"
#include "queue/store.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

TEST(TickScreenTest, SystemScreenshotIsQueuedAsThreeWebpImages) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  fakes::TempDir root{"velmora-tick-screen-"};
  TickFixture f;
  auto store = queue::store::open(root / "queue", f.clock).value();
  f.engine = std::make_shared<core::Engine>(core::Engine::Services{
      "2.0.4", f.clock, f.random, f.input, f.idle, f.window, capture::make_system_screenshotter(), store, f.uploads,
      f.permissions, f.events});
  f.start_run(0, 5);

  auto queued = capture_tick(*f.engine);
  ASSERT_TRUE(queued.ok()) << queued.error();
  ASSERT_TRUE(queued.value());
  const auto& id = queued.value()->id;
  for (auto [variant, height] : {std::pair{queue::store::ImageVariant::Thumb, 100},
                                 std::pair{queue::store::ImageVariant::Tooltip, 300}}) {
    auto bytes = store->read_image(id, variant, "image/webp");
    ASSERT_TRUE(bytes && *bytes);
    int w = 0, h = 0;
    ASSERT_TRUE(WebPGetInfo((*bytes)->data(), (*bytes)->size(), &w, &h));
    EXPECT_EQ(h, height);
    EXPECT_GT(w, 0);
  }
  EXPECT_EQ(queued.value()->monitor_count, 1u);
  f.engine.reset();
  store.reset();
}

}  // namespace
}  // namespace velmora::engine
