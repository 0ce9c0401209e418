/*
 * Tests the store's enqueue path against a QueueFolder fixture that is reopened before each test.
 * A valid capture yields three image files under images/<id> plus a pending row. A capture that
 * breaks a rule is rejected with InvalidArgument before anything is written. When the file step or
 * the insert fails, neither a folder nor a row is left behind. Results are checked both through
 * the store's own reads and through raw SQL and directory listings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "queue/queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;
using store::StoreErrorKind;

class StoreEnqueue : public QueueFolder {
 protected:
  void SetUp() override { reopen(); }

  // Lists the names of every entry directly under images, files and folders alike; an empty result
  // means no capture left anything behind.
  std::vector<std::string> image_folders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder / "images")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(StoreEnqueue, WritesThreeFilesAndAPendingRow) {
  // Fixing the clock makes the two store timestamps near the end of the expected row equal this
  // value, while the capture's own time stays the sample's.
  clock->set(1'750'000'000'000);
  auto capture = sample_capture("0190f2a4-7c1d-7a3b-9c2e-4f5a6b7c8d9e");
  auto r = store->enqueue_capture(capture);
  ASSERT_TRUE(r) << r.error().display();

  auto dir = folder / "images" / capture.id;
  EXPECT_EQ(read_text(dir / "original.webp"), "original-" + capture.id);
  EXPECT_EQ(read_text(dir / "thumb.webp"), "thumb-" + capture.id);
  EXPECT_EQ(read_text(dir / "tooltip.webp"), "tooltip-" + capture.id);
  // Exactly three entries, so no temporary or extra file outlives the enqueue.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  auto row = store->get(capture.id).value().value();
  // Byte sizes come from the sample's images. The state is Pending with zero attempts and no retry
  // time or error, and both store times equal the clock value set above.
  store::QueuedCapture expected{
      {capture.id, "u1", "o1", "p1", "t1", std::nullopt, 1'700'000'000'000, 5, 12, 34, 7, "Report.docx", "Writer"}, 1,
      "image/webp", capture.images.original.size(), capture.images.thumb.size(), capture.images.tooltip.size(),
      CaptureState::Pending, 0, std::nullopt, std::nullopt, 1'750'000'000'000, 1'750'000'000'000, std::nullopt};
  EXPECT_EQ(row, expected);

  EXPECT_EQ(r->status, "pending");
  EXPECT_EQ(r->last_error, std::nullopt);
  EXPECT_EQ(r->thumbnail_data_url, store::data_url("image/webp", capture.images.thumb));
  // The returned view equals what capture_view builds from the stored row and the thumbnail bytes,
  // so enqueue and later reads present a capture the same way.
  EXPECT_EQ(*r, store::capture_view(row, capture.images.thumb));
}

TEST_F(StoreEnqueue, JpegImagesGetTheJpgExtension) {
  auto capture = sample_capture("jpeg1");
  capture.images.content_type = "image/jpeg";
  capture.task_id.reset();
  ASSERT_TRUE(store->enqueue(capture));
  for (auto name : {"original.jpg", "thumb.jpg", "tooltip.jpg"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / "images" / "jpeg1" / name)) << name;
  }
  auto url = store->capture_image("u1", "jpeg1");
  ASSERT_TRUE(url);
  // rfind(prefix, 0) == 0 is a starts-with check; the data URL carries the JPEG content type.
  EXPECT_EQ(url->rfind("data:image/jpeg;base64,", 0), 0u);
}

TEST_F(StoreEnqueue, BrokenRulesFailBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(queue::NewCapture&)> change;
    const char* message;
  };
  // The id rule allows 1 to 64 ASCII letters, digits, underscores or hyphens, so dots, slashes,
  // spaces and non-ASCII bytes all fail it.
  const char* bad_id = "capture id must be [A-Za-z0-9_-]{1,64}";
  const Case cases[] = {
      {"empty id", [](auto& c) { c.id = ""; }, bad_id},
      {"65 characters", [](auto& c) { c.id = std::string(65, 'a'); }, bad_id},
      {"dot", [](auto& c) { c.id = "a.b"; }, bad_id},
      {"parent folder", [](auto& c) { c.id = ".."; }, bad_id},
      {"slash", [](auto& c) { c.id = "a/b"; }, bad_id},
      {"non-ascii", [](auto& c) { c.id = "caf\xc3\xa9"; }, bad_id},
      {"no user", [](auto& c) { c.user_id = ""; }, "userId, organisationId and projectId are required"},
      {"no organisation", [](auto& c) { c.organisation_id = ""; },
       "userId, organisationId and projectId are required"},
      {"no project", [](auto& c) { c.project_id = ""; }, "userId, organisationId and projectId are required"},
      {"both tasks", [](auto& c) { c.custom_task_name = "mine"; }, "taskId and customTaskName are exclusive"},
      {"zero interval", [](auto& c) { c.interval_minutes = 0; }, "intervalMinutes must be at least 1"},
      {"png", [](auto& c) { c.images.content_type = "image/png"; }, "images must be image/webp or image/jpeg"},
      {"upper case type", [](auto& c) { c.images.content_type = "image/WEBP"; },
       "images must be image/webp or image/jpeg"},
      {"no original", [](auto& c) { c.images.original.clear(); }, "all three images are required"},
      {"no thumb", [](auto& c) { c.images.thumb.clear(); }, "all three images are required"},
      {"no tooltip", [](auto& c) { c.images.tooltip.clear(); }, "all three images are required"},
      // The first broken rule wins.
      {"bad id and no user", [](auto& c) { c.id = "a b"; c.user_id = ""; }, bad_id},
  };
  // Each case starts from a fresh valid capture with one change, so the message comes from that
  // change alone, or from the first rule checked when a case breaks two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = sample_capture("ok");
    c.change(capture);
    auto r = store->enqueue(capture);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error::BridgeError::make(error::ErrorCode::InvalidArgument, c.message));
  }
  // No case left an image folder or a row, which shows validation runs before any file or database
  // write.
  EXPECT_TRUE(image_folders().empty());
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM captures"), 0);
}

TEST_F(StoreEnqueue, AcceptedShapes) {
  // 64 characters is the upper bound of the id rule, and "A_z-09" covers every allowed character
  // class.
  auto longest = sample_capture(std::string(64, 'Z'));
  EXPECT_TRUE(store->enqueue(longest));
  auto no_task = sample_capture("A_z-09");
  no_task.task_id.reset();
  EXPECT_TRUE(store->enqueue(no_task));
  auto custom = sample_capture("custom");
  custom.task_id.reset();
  custom.custom_task_name = "Mine";
  custom.idle_seconds.reset();
  custom.window_title.reset();
  custom.app_name.reset();
  auto r = store->enqueue(custom);
  ASSERT_TRUE(r);
  auto row = store->get("custom").value().value();
  EXPECT_EQ(row.custom_task_name, "Mine");
  EXPECT_EQ(row.task_id, std::nullopt);
  EXPECT_EQ(row.idle_seconds, std::nullopt);
  EXPECT_EQ(row.window_title, std::nullopt);
}

TEST_F(StoreEnqueue, TextThatIsNotUtf8IsRepairedSoTheRowStaysReadable) {
  auto capture = sample_capture("latin1");
  // The lone 0xe9 byte is not valid UTF-8 and becomes U+FFFD (EF BF BD), while the valid two-byte
  // sequence after it is kept unchanged.
  capture.window_title = "caf\xe9 \xc3\xa9";
  capture.app_name = std::string("a\xff");
  auto r = store->enqueue(capture);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->window_title, "caf\xEF\xBF\xBD \xc3\xa9");
  auto row = store->get("latin1");
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ((*row)->window_title, "caf\xEF\xBF\xBD \xc3\xa9");
  EXPECT_EQ((*row)->app_name, "a\xEF\xBF\xBD");
  // The listing also reads the repaired row without a UTF-8 error.
  EXPECT_TRUE(store->recent_captures("u1", {"p1", std::string("t1"), std::nullopt, 0, 10}));
}

TEST_F(StoreEnqueue, CountsAboveTheSignedRangeAreCapped) {
  auto capture = sample_capture("big");
  // Counts are unsigned 64-bit but stored signed. Both 2^64-1 and 2^63 exceed INT64_MAX, so both
  // are stored as INT64_MAX.
  capture.keyboard_count = std::numeric_limits<std::uint64_t>::max();
  capture.mouse_count = std::uint64_t{1} << 63;
  ASSERT_TRUE(store->enqueue(capture));
  EXPECT_EQ(sql_int("SELECT keyboard_count FROM captures"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sql_int("SELECT mouse_count FROM captures"), std::numeric_limits<std::int64_t>::max());
}

TEST_F(StoreEnqueue, DuplicateIdLeavesTheFirstCaptureUntouched) {
  ASSERT_TRUE(store->enqueue(sample_capture("dup")));
  // Same id under another user and with different original bytes; neither may overwrite the first
  // capture.
  auto second = sample_capture("dup", "u2");
  second.images.original = bytes_of("other");
  auto r = store->enqueue(second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::BridgeError::make(error::ErrorCode::InvalidArgument, "capture id is already queued"));
  EXPECT_EQ(read_text(folder / "images" / "dup" / "original.webp"), "original-dup");
  EXPECT_EQ(store->get("dup").value()->user_id, "u1");
}

TEST_F(StoreEnqueue, FileFailuresRemoveTheCaptureFolder) {
  // The final name of the original image is taken by a folder: the rename fails.
  auto dir = folder / "images" / "blocked";
  // A non-empty folder at the target name makes the final rename of original.webp fail.
  fs::create_directories(dir / "original.webp" / "inside");
  auto r = store->enqueue_capture(sample_capture("blocked"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::File);
  EXPECT_EQ(r.error().to_bridge().message().rfind("queue file error: ", 0), 0u);
  // The whole capture folder is gone, including the blocking folder the test made inside it.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(store->get("blocked").value());

  // A file where the images folder must be.
  fs::remove_all(folder / "images");
  // A plain file named images makes creating the capture folder fail before any row is inserted.
  write_text(folder / "images", "x");
  r = store->enqueue_capture(sample_capture("nofolder"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::File);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM captures"), 0);
}

TEST_F(StoreEnqueue, FailedInsertRemovesTheCaptureFolder) {
  // The trigger aborts every insert, so the failure comes after the image files were written and
  // the test can see whether they are cleaned up.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON captures BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  auto r = store->enqueue_capture(sample_capture("refused"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::Database);
  // The message raised by the trigger comes through unchanged after the database-error prefix.
  EXPECT_EQ(r.error().display(), "queue database error: refused by test");
  EXPECT_TRUE(image_folders().empty());
}

}  // namespace
}  // namespace velmora::queue::testing
