/*
 * Tests check guarded, which runs a background task, returns whether it finished without throwing,
 * and logs any thrown failure at Error under the given target instead of letting it escape.
 */
#include "diag/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "harness/capture_log.h"

namespace velmora::diag {
namespace {

TEST(GuardedTest, ATaskThatThrowsIsLoggedAndSwallowed) {
  struct Case {
    std::function<void()> pass;
    bool ok;
    const char* error;
  } cases[] = {
      {[] {}, true, nullptr},
      {[] { throw std::runtime_error("disk gone"); }, false, "disk gone"},
      {[] { throw 42; }, false, "unknown failure"},
  };
  // A std::exception's message becomes the error field, any other thrown value such as an int is
  // logged as "unknown failure", and success logs nothing.
  for (const auto& c : cases) {
    fakes::CaptureLog log;
    EXPECT_EQ(guarded("velmora_desktop_lib::queue::uploader", "upload worker", c.pass), c.ok);
    auto found = log.find("background task failed");
    ASSERT_EQ(found.size(), c.error ? 1u : 0u);
    if (!c.error) continue;
    EXPECT_EQ(found[0].level, Level::Error);
    EXPECT_EQ(found[0].target, "velmora_desktop_lib::queue::uploader");
    EXPECT_EQ(fakes::CaptureLog::field(found[0], "task"), "upload worker");
    EXPECT_EQ(fakes::CaptureLog::field(found[0], "error"), c.error);
  }
}

}  // namespace
}  // namespace velmora::diag
