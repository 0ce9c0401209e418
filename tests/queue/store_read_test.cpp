/*
 * Tests the store's read side: queue status counts, the filtered and ordered listing of recent
 * captures, the mapping from state to status, errors from rows that cannot be decoded, and
 * fetching a capture's original image. Most rows are inserted directly by SQL without image files,
 * so each test controls state, times and filters exactly. The clock is fixed at kNow before the
 * store opens.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "harness/capture_log.h"
#include "queue/queue_fixture.h"
#include "util/json.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;
using store::StoreErrorKind;

// One captures row for insert. task, custom and done_at are spliced into the SQL as written, so
// strings need their own quotes and NULL means SQL null.
struct Row {
  std::string id;
  std::string user = "u1";
  std::string project = "p1";
  std::string task = "NULL";    // SQL literal
  std::string custom = "NULL";  // SQL literal
  std::int64_t captured_at = kNow - 1000;
  std::string state = "pending";
  std::string done_at = "NULL";
  std::int64_t updated_at = kNow;
};

class StoreRead : public QueueFolder {
 protected:
  void SetUp() override {
    clock->set(kNow);
    reopen();
  }

  // Rows without image files, written directly.
  void insert(const std::vector<Row>& rows) {
    // All rows go in one transaction. Values follow kColumns order, with fixed filler for the
    // columns these tests do not vary.
    std::string text = "BEGIN;";
    for (const auto& r : rows) {
      text += "INSERT INTO captures (" + store::kColumns + ") VALUES ('" + r.id + "', '" + r.user + "', 'o1', '" +
              r.project + "', " + r.task + ", " + r.custom + ", " + std::to_string(r.captured_at) +
              ", 5, 1, 2, NULL, NULL, NULL, 1, 'image/webp', 1, 1, 1, '" + r.state + "', 0, NULL, NULL, " +
              std::to_string(kNow) + ", " + std::to_string(r.updated_at) + ", " + r.done_at + ");";
    }
    sql(text + "COMMIT;");
  }

  std::vector<std::string> listed(const RecentCapturesQuery& q, const std::string& user = "u1") {
    auto r = store->recent_captures(user, q);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    if (r) {
      for (const auto& c : *r) ids.push_back(c.id);
    }
    return ids;
  }

  static RecentCapturesQuery query(std::optional<std::string> task = std::nullopt,
                                   std::optional<std::string> custom = std::nullopt) {
    // Project p1, since 0 and limit 100, wide enough that only the task and custom filters decide.
    return {"p1", std::move(task), std::move(custom), 0, 100};
  }
};

TEST_F(StoreRead, StatusOfAUserWithoutRowsIsEmpty) {
  auto s = store->queue_status("nobody");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, core::QueueStatus{});
  EXPECT_EQ(to_json(*s).dump(), R"({"pending":0,"uploading":0,"failed":0,"oldestPendingAt":null})");
}

TEST_F(StoreRead, StatusCountsEachGroupOfStatesForOneUser) {
  insert({{.id = "a", .captured_at = 500, .state = "pending"},
          {.id = "b", .captured_at = 300, .state = "retry_waiting"},
          {.id = "c", .captured_at = 100, .state = "creating"},
          {.id = "d", .state = "uploading"},
          {.id = "e", .state = "confirming"},
          {.id = "f", .captured_at = 50, .state = "done", .done_at = std::to_string(kNow)},
          {.id = "g", .state = "failed"},
          {.id = "h", .user = "u2", .captured_at = 10, .state = "pending"}});
  auto s = store->queue_status("u1");
  ASSERT_TRUE(s);
  // Pending and retry_waiting count as pending (2), the three upload steps as uploading (3), and
  // failed as 1. Done and the other user's row are not counted. The oldest pending time is 300
  // from b, because c at 100 is uploading.
  EXPECT_EQ(*s, (core::QueueStatus{2, 3, 1, 300}));
}

TEST_F(StoreRead, ListingFiltersByProjectTaskAndTime) {
  insert({{.id = "task", .task = "'t1'", .captured_at = kNow - 10},
          {.id = "task-custom", .task = "'t1'", .custom = "'x'", .captured_at = kNow - 20},
          {.id = "other-task", .task = "'t2'"},
          {.id = "custom", .custom = "'Mine'", .captured_at = kNow - 30},
          {.id = "custom-other", .custom = "'Other'"},
          {.id = "neither", .captured_at = kNow - 40},
          {.id = "other-project", .project = "p2"},
          {.id = "other-user", .user = "u2"},
          {.id = "too-old", .captured_at = 99}});
  // A task filter takes rows with that task whatever their custom name, and a custom filter needs
  // that exact name. With neither filter, only rows with no task and no custom name match, newest
  // first.
  EXPECT_EQ(listed(query("t1")), (std::vector<std::string>{"task", "task-custom"}));
  EXPECT_EQ(listed(query(std::nullopt, "Mine")), (std::vector<std::string>{"custom"}));
  EXPECT_EQ(listed(query()), (std::vector<std::string>{"neither", "too-old"}));
  auto since = query();
  // since = 100 drops too-old, captured at 99.
  since.since = 100;
  EXPECT_EQ(listed(since), (std::vector<std::string>{"neither"}));
  EXPECT_TRUE(listed(query("t1"), "u3").empty());
}

TEST_F(StoreRead, ListingIsNewestFirstThenByIdAndCapsTheLimit) {
  std::vector<Row> rows;
  // Rows share captured times in pairs: r000 and r001 at kNow, r002 and r003 at kNow-1, and so on.
  for (int i = 0; i < 501; ++i) rows.push_back({.id = fmt::format("r{:03}", i), .captured_at = kNow - i / 2});
  insert(rows);
  auto q = query();
  q.limit = 3;
  // Within one time the higher id comes first, so r001 precedes r000, followed by r003 from the
  // next pair.
  EXPECT_EQ(listed(q), (std::vector<std::string>{"r001", "r000", "r003"}));
  q.limit = 0;
  EXPECT_TRUE(listed(q).empty());
  q.limit = 1000;
  // A limit above 500 is capped, so only 500 of the 501 rows come back.
  EXPECT_EQ(listed(q).size(), 500u);
}

TEST_F(StoreRead, ListingLeavesOutCapturesUploadedMoreThanADayAgo) {
  insert({{.id = "day-and-1ms", .state = "done", .done_at = std::to_string(kNow - kDay - 1)},
          {.id = "exactly-a-day", .state = "done", .done_at = std::to_string(kNow - kDay)},
          {.id = "23h", .state = "done", .done_at = std::to_string(kNow - 23 * 3'600'000)},
          {.id = "no-done-at-old", .state = "done", .updated_at = kNow - kDay},
          {.id = "no-done-at-new", .state = "done", .updated_at = kNow - 1},
          {.id = "failed-old", .state = "failed", .updated_at = kNow - 10 * kDay}});
  auto ids = listed(query());
  std::sort(ids.begin(), ids.end());
  // A done row is listed only while done_at is less than a day old, so both exactly a day and a
  // day plus 1 ms are hidden. Without done_at, updated_at decides. Failed rows are listed however
  // old they are.
  EXPECT_EQ(ids, (std::vector<std::string>{"23h", "failed-old", "no-done-at-new"}));
}

TEST_F(StoreRead, ListingCarriesThumbnailsAndSurvivesAMissingOne) {
  auto a = sample_capture("with-thumb");
  a.task_id = "t1";
  auto b = sample_capture("lost-thumb");
  // One millisecond older, so the order is with-thumb then lost-thumb.
  b.captured_at -= 1;
  ASSERT_TRUE(store->enqueue(a));
  ASSERT_TRUE(store->enqueue(b));
  fs::remove(folder / "images" / "lost-thumb" / "thumb.webp");
  auto r = store->recent_captures("u1", query("t1"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].thumbnail_data_url, store::data_url("image/webp", a.images.thumb));
  EXPECT_EQ((*r)[0].status, "pending");
  // A missing thumbnail gives an empty data URL instead of failing the listing.
  EXPECT_EQ((*r)[1].thumbnail_data_url, "data:image/webp;base64,");
}

TEST_F(StoreRead, StatesShowAsTheFourStatuses) {
  // Seven states map onto four statuses, and each state name parses back to its state.
  const std::pair<CaptureState, const char*> cases[] = {
      {CaptureState::Pending, "pending"},     {CaptureState::RetryWaiting, "pending"},
      {CaptureState::Creating, "uploading"},  {CaptureState::Uploading, "uploading"},
      {CaptureState::Confirming, "uploading"}, {CaptureState::Done, "uploaded"},
      {CaptureState::Failed, "failed"},
  };
  for (auto [state, status] : cases) {
    EXPECT_EQ(store::capture_status(state), status);
    EXPECT_EQ(store::parse_state(store::state_name(state)), state);
  }
  // Parsing is case-sensitive.
  EXPECT_EQ(store::parse_state("Pending"), std::nullopt);
}

TEST_F(StoreRead, RowsThatCannotBeReadAreDatabaseErrors) {
  struct Case {
    const char* name;
    const char* change;
    const char* names;
  } cases[] = {
      {"unknown state", "state = 'paused'", "unknown queue state"},
      {"text time", "captured_at = 'yesterday'", "captured_at"},
      {"real count", "keyboard_count = 1.5", "keyboard_count"},
      {"blob title", "window_title = x'00ff'", "window_title"},
      {"title not UTF-8", "window_title = CAST(x'61ff' AS TEXT)", "not valid UTF-8"},
  };
  // Each case corrupts one column of a single row. Both the listing and get must fail with a
  // database error whose message names the problem.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM captures");
    insert({{.id = "bad", .task = "'t1'"}});
    sql(std::string("UPDATE captures SET ") + c.change);
    auto listed = store->recent_captures("u1", query("t1"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code(), error::ErrorCode::Internal);
    EXPECT_EQ(listed.error().message().rfind("queue database error: ", 0), 0u);
    EXPECT_NE(listed.error().message().find(c.names), std::string::npos) << listed.error().message();
    auto got = store->get("bad");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, StoreErrorKind::Database);
  }
}

TEST_F(StoreRead, NullInARequiredColumnFailsTheRow) {
  auto c = connect();
  auto stmt = c.prepare(
      "SELECT 'id', 'u', 'o', 'p', NULL, NULL, 1, 1, 1, 1, NULL, NULL, NULL, 1, NULL AS content_type, 1, 1, 1, "
      "'pending', 0, NULL, NULL, 1, 1, NULL");
  ASSERT_TRUE(stmt->step().value());
  auto row = store::read_row(*stmt);
  ASSERT_FALSE(row);
  // content_type sits at zero-based index 14, and the error names both the index and the column.
  EXPECT_EQ(row.error(), store::StoreError::database("column 14 (content_type): expected text, found NULL"));
}

TEST_F(StoreRead, CaptureImageIsTheOriginalOfTheUsersOwnCapture) {
  auto capture = sample_capture("mine");
  ASSERT_TRUE(store->enqueue(capture));
  auto url = store->capture_image("u1", "mine");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, store::data_url("image/webp", capture.images.original));

  const auto not_found = error::BridgeError::make(error::ErrorCode::NotFound, "capture not in the queue");
  // Another user's capture, an unknown id and an id with a path part all give the same NotFound,
  // so the reply does not tell them apart.
  for (auto [user, id] : {std::pair{"u2", "mine"}, {"u1", "unknown"}, {"u1", "../mine"}}) {
    auto r = store->capture_image(user, id);
    ASSERT_FALSE(r) << user << " " << id;
    EXPECT_EQ(r.error(), not_found);
  }

  fs::remove(folder / "images" / "mine" / "original.webp");
  EXPECT_EQ(store->capture_image("u1", "mine").error(), not_found);

  // A folder in place of the file is not treated as absent: it fails as a file error, mapped to
  // Internal.
  fs::create_directories(folder / "images" / "mine" / "original.webp" / "x");
  auto r = store->capture_image("u1", "mine");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), error::ErrorCode::Internal);
  EXPECT_EQ(r.error().message().rfind("queue file error: ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace velmora::queue::testing
