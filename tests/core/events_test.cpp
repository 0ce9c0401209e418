#include "core/events.h"
#include "util/json.h"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// Dereferences the serialization result, so it is only meaningful when serialization succeeds.
std::string payload_of(const UiEvent& event) { return serialize_ui_event(event)->dump(); }

TEST(SerializeUiEventTest, PayloadsHaveSortedKeys) {
  struct Case {
    UiEvent event;
    std::string name;
    std::string payload;
  } cases[] = {
      {AuthTokenNeeded{AuthTokenReason::Rejected}, "velmora://auth-token-needed", R"({"reason":"rejected"})"},
      {TrayAction{TrayActionKind::CheckUpdates}, "velmora://tray-action", R"({"action":"check-updates"})"},
      {SecondInstance{}, "velmora://second-instance", R"({"args":[]})"},
      {UpdateProgress{10, std::nullopt, UpdatePhase::Verifying}, "velmora://update-progress",
       R"({"downloadedBytes":10,"phase":"verifying","totalBytes":null})"},
      {QueueStatus{1, 2, 3, 99}, "velmora://queue",
       R"({"failed":3,"oldestPendingAt":99,"pending":1,"uploading":2})"},
      {NetworkStatus{false, std::nullopt}, "velmora://network", R"({"lastOnlineAt":null,"online":false})"},
      {TrackerSnapshot{TrackerStatus::Tracking,
                             TrackingTarget{"p", "P", std::nullopt, std::nullopt, "L"}, 1, 2, std::nullopt},
       "velmora://tracker-state",
       R"({"lastCaptureAt":null,"nextCaptureAt":2,"startedAt":1,"state":"tracking",)"
       R"("target":{"customTaskName":null,"projectId":"p","projectName":"P","taskId":null,"taskLabel":"L"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_name(c.event), c.name);
    EXPECT_EQ(payload_of(c.event), c.payload) << c.name;
  }
}

// Same values in both forms; only the key order differs between the answer and the event payload.
TEST(SerializeUiEventTest, EventAndAnswerDifferOnlyInKeyOrder) {
  TrackerSnapshot snap{TrackerStatus::Offline, std::nullopt, 1, 2, 3};
  auto answer = to_json(snap);
  EXPECT_EQ(answer.dump(), R"({"state":"offline","target":null,"startedAt":1,"nextCaptureAt":2,"lastCaptureAt":3})");
  EXPECT_EQ(payload_of(snap), R"({"lastCaptureAt":3,"nextCaptureAt":2,"startedAt":1,"state":"offline","target":null})");
}

// Variants are listed in kEventNames order because index i is compared. A new variant needs an
// entry in both lists at the same position.
TEST(SerializeUiEventTest, EveryVariantHasItsName) {
  UiEvent events[] = {TrackerSnapshot{}, QueueStatus{}, CaptureRecord{}, NetworkStatus{},
                      AuthTokenNeeded{},       TrayAction{},         SecondInstance{},        PermissionsReport{},
                      UpdateProgress{},        DesktopPreferences{}};
  for (std::size_t i = 0; i < std::size(events); ++i) {
    EXPECT_EQ(event_name(events[i]), kEventNames[i]);
    EXPECT_TRUE(serialize_ui_event(events[i]).ok());
  }
}

}  // namespace
}  // namespace velmora::core
