#include "capture/screen.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "harness/capture_log.h"
#include "fakes/fake_capturer.h"

namespace velmora::capture::screen {
namespace {

using Kind = ScreenshotError::Kind;

struct SelectionCase {
  const char* name;
  std::vector<MonitorPlacement> monitors;
  std::vector<std::size_t> all;   // selection with all monitors
  std::size_t main;               // selection without
};

TEST(MonitorSelection, MainFirstThenLeftToRightTopToBottom) {
  const SelectionCase cases[] = {
      {"primary at origin, other on the left", {{0, 0, true}, {-1280, 0, false}}, {0, 1}, 0},
      {"primary on the right of three", {{1920, 0, true}, {0, 0, false}, {-1920, 0, false}}, {0, 2, 1}, 0},
      {"no primary, tie on distance: first enumerated", {{1920, 0, false}, {-1920, 0, false}}, {0, 1}, 0},
      {"no primary, nearest the origin", {{3000, 0, false}, {-1000, -200, false}, {5, 5, false}}, {2, 1, 0}, 2},
      {"first primary wins", {{100, 0, false}, {0, 0, true}, {-50, 0, true}}, {1, 2, 0}, 1},
      {"shared left edge: top to bottom", {{0, 1080, false}, {0, -1080, false}, {0, 0, true}}, {2, 1, 0}, 2},
      {"same place: enumeration order", {{0, 0, true}, {10, 0, false}, {10, 0, false}}, {0, 1, 2}, 0},
      {"extreme coordinates", {{INT32_MIN, INT32_MIN, false}, {INT32_MAX, INT32_MAX, false}}, {1, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_monitors(c.monitors, true), c.all);
    EXPECT_EQ(select_monitors(c.monitors, false), std::vector<std::size_t>{c.main});
  }
  EXPECT_TRUE(select_monitors({}, true).empty());
}

TEST(ClassifyCaptureError, RefusalWordsInAnyCase) {
  struct Case {
    const char* failure;
    Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"Access is denied.", Kind::Refused, "capture monitor: screen capture was refused"},
      {"ACCESS DENIED", Kind::Refused, "capture monitor: screen capture was refused"},
      {"Operation not permitted", Kind::Refused, "capture monitor: screen capture was refused"},
      {"the user Cancelled", Kind::Refused, "capture monitor: screen capture was refused"},
      {"request canceled", Kind::Refused, "capture monitor: screen capture was refused"},
      {"Not Authorized", Kind::Refused, "capture monitor: screen capture was refused"},
      {"The parameter is incorrect.", Kind::Os, "capture monitor failed"},
      {"BadMatch (invalid parameter attributes)", Kind::Os, "capture monitor failed"},
      {"", Kind::Os, "capture monitor failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(classify_capture_error("capture monitor", c.failure), (ScreenshotError{c.kind, c.text}));
  }
  EXPECT_EQ(classify_capture_error("list monitors", "denied"),
            ScreenshotError::refused("list monitors: screen capture was refused"));
}

class CaptureSelected : public ::testing::Test {
 protected:
  static util::Result<CaptureFrame, ScreenshotError> frame(std::uint32_t w, std::uint32_t h) {
    return fakes::FakeCapturer::solid(w, h, 1, 2, 3);
  }
  fakes::CaptureLog log;
};

TEST_F(CaptureSelected, KeepsSelectionOrder) {
  auto r = capture_selected({2, 0, 1}, [](std::size_t i) { return frame(10 + std::uint32_t(i), 5); });
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].width, 12u);
  EXPECT_EQ((*r)[1].width, 10u);
  EXPECT_EQ((*r)[2].width, 11u);
  EXPECT_TRUE(log.find("a secondary monitor could not be captured; skipped").empty());
}

TEST_F(CaptureSelected, FailingSecondaryIsSkippedWithItsPosition) {
  auto r = capture_selected({0, 1, 2}, [](std::size_t i) -> util::Result<CaptureFrame, ScreenshotError> {
    if (i == 2) return util::Err{ScreenshotError::os("capture monitor failed")};
    if (i == 1) return CaptureFrame{{1, 2, 3}, 1, 1};  // short image
    return frame(4, 4);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 1u);
  auto warnings = log.find("a secondary monitor could not be captured; skipped");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, diag::Level::Warn);
  EXPECT_EQ(warnings[0].target, "velmora_desktop_lib::capture::screen");
  EXPECT_EQ(fakes::CaptureLog::field(warnings[0], "monitor"), "1");
  EXPECT_EQ(fakes::CaptureLog::field(warnings[1], "monitor"), "2");
}

TEST_F(CaptureSelected, MainMonitorFailureEndsTheCapture) {
  int calls = 0;
  auto r = capture_selected({1, 0}, [&](std::size_t) -> util::Result<CaptureFrame, ScreenshotError> {
    ++calls;
    return util::Err{ScreenshotError::refused("capture monitor: screen capture was refused")};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ScreenshotError::refused("capture monitor: screen capture was refused"));
  EXPECT_EQ(calls, 1);
}

TEST_F(CaptureSelected, EmptyOrShortMainImageIsAnOsError) {
  for (auto bad : {CaptureFrame{{}, 0, 0}, CaptureFrame{{}, 2, 0}, CaptureFrame{std::vector<std::uint8_t>(15), 2, 2}}) {
    auto r = capture_selected({0}, [&](std::size_t) { return util::Result<CaptureFrame, ScreenshotError>(bad); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ScreenshotError::os("monitor returned an empty image"));
  }
}

TEST_F(CaptureSelected, UnexpectedFailureIsAnOsError) {
  auto r = capture_selected({0, 1}, [](std::size_t i) -> util::Result<CaptureFrame, ScreenshotError> {
    if (i == 1) throw std::runtime_error("boom");
    return frame(2, 2);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ScreenshotError::os("screen capture failed unexpectedly"));
  EXPECT_EQ(capture_selected({}, [](std::size_t) { return frame(1, 1); }).error(), ScreenshotError::no_monitors());
}

TEST(PixelOrder, SwapsBlueAndRedAndFixesZeroAlphaOnOldSystems) {
  const std::vector<std::uint8_t> bgra = {10, 20, 30, 0, 40, 50, 60, 128};
  auto recent = bgra;
  bgra_to_rgba(recent, false);
  EXPECT_EQ(recent, (std::vector<std::uint8_t>{30, 20, 10, 0, 60, 50, 40, 128}));
  auto old = bgra;
  bgra_to_rgba(old, true);
  EXPECT_EQ(old, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 128}));
}

TEST(PixelOrder, BuildNumberDecidesRecency) {
  struct Case {
    std::optional<std::string_view> value;
    bool recent;
  };
  const Case cases[] = {{"19045", true}, {"9200", true}, {"+9200", true}, {"9199", false}, {"7601", false},
                        {std::nullopt, false}, {"", false}, {"+", false}, {"19045a", false}, {"-9300", false},
                        {" 9300", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "none");
    EXPECT_EQ(is_recent_build(c.value), c.recent);
  }
}

}  // namespace
}  // namespace velmora::capture::screen
