// The queue's counts kept in step with every change, the upload worker's view
// of what is due, and thumbnails kept while their files stand unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "queue/queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;

class StoreStatus : public QueueFolder {
 protected:
  void SetUp() override {
    clock->set(kNow);
    reopen();
  }

  void enqueue(const std::string& id, std::int64_t captured_at, const std::string& user = "u1") {
    auto c = sample_capture(id, user);
    c.captured_at = captured_at;
    ASSERT_TRUE(store->enqueue_capture(std::move(c)));
  }

  // The status as a scan of all the user's rows computes it.
  core::QueueStatus scanned(const std::string& user) {
    auto c = connect();
    auto stmt = c.prepare(
        "SELECT COALESCE(SUM(state IN ('pending', 'retry_waiting')), 0), "
        "COALESCE(SUM(state IN ('creating', 'uploading', 'confirming')), 0), COALESCE(SUM(state = 'failed'), 0), "
        "MIN(CASE WHEN state IN ('pending', 'retry_waiting') THEN captured_at END) FROM captures WHERE user_id = ?1");
    stmt->bind(1, user);
    EXPECT_TRUE(stmt->step().value());
    return {static_cast<std::uint32_t>(stmt->int64(0)), static_cast<std::uint32_t>(stmt->int64(1)),
            static_cast<std::uint32_t>(stmt->int64(2)), stmt->opt_int64(3)};
  }

  std::string state_of(const std::string& id) { return std::string(store::state_name(store->get(id).value()->state)); }
};

TEST_F(StoreStatus, CountsEqualAFullScanAfterEveryChange) {
  enqueue("a", kNow - 5000);
  enqueue("b", kNow - 4000);
  enqueue("c", kNow - 3000);
  enqueue("x", kNow - 9000, "u2");
  const struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"a new capture", [&] { enqueue("d", kNow - 6000); }},
      {"creating", [&] { ASSERT_TRUE(store->set_state("a", CaptureState::Creating)); }},
      {"uploading", [&] { ASSERT_TRUE(store->set_state("a", CaptureState::Uploading)); }},
      {"confirming", [&] { ASSERT_TRUE(store->set_state("a", CaptureState::Confirming)); }},
      {"uploaded", [&] { ASSERT_TRUE(store->mark_uploaded("a", kNow).value()); }},
      {"retry of the oldest", [&] { ASSERT_TRUE(store->mark_retry("d", 1, kNow + 30'000, "HTTP 503", kNow).value()); }},
      {"retry again", [&] { ASSERT_TRUE(store->mark_retry("d", 2, kNow + 120'000, "HTTP 503", kNow).value()); }},
      {"failed from uploading", [&] {
         ASSERT_TRUE(store->set_state("b", CaptureState::Uploading));
         ASSERT_TRUE(store->mark_failed("b", "too large", kNow).value());
       }},
      {"failed again", [&] { ASSERT_TRUE(store->mark_failed("b", "still too large", kNow).value()); }},
      {"back to pending", [&] { ASSERT_TRUE(store->set_state("d", CaptureState::Pending)); }},
      {"no such row", [&] {
         EXPECT_FALSE(store->mark_failed("nope", "x", kNow).value());
         EXPECT_FALSE(store->set_state("nope", CaptureState::Done));
       }},
      {"another user's row", [&] { ASSERT_TRUE(store->set_state("x", CaptureState::Confirming)); }},
      {"a write of another connection", [&] { sql("UPDATE captures SET state = 'failed' WHERE id = 'c'"); }},
      {"another connection's new row", [&] {
         sql("INSERT INTO captures SELECT 'e', user_id, organisation_id, project_id, task_id, custom_task_name, 1, "
             "interval_minutes, keyboard_count, mouse_count, idle_seconds, window_title, app_name, monitor_count, "
             "content_type, original_size, thumb_size, tooltip_size, 'retry_waiting', 1, NULL, NULL, created_at, "
             "updated_at, NULL FROM captures WHERE id = 'd'");
       }},
      {"purge", [&] {
         clock->advance(2 * kDay);
         ASSERT_EQ(store->purge_uploaded(clock->now_ms()).value(), 1u);
       }},
      {"opening puts interrupted uploads back", [&] {
         ASSERT_TRUE(store->set_state("d", CaptureState::Uploading));
         ASSERT_TRUE(store->status_of("u1"));
         reopen();
       }},
  };
  for (const char* user : {"u1", "u2"}) EXPECT_EQ(store->status_of(user).value(), scanned(user));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    for (const char* user : {"u1", "u2", "nobody"}) EXPECT_EQ(store->status_of(user).value(), scanned(user)) << user;
  }
  EXPECT_EQ(state_of("d"), "pending");
}

TEST_F(StoreStatus, NextDueIsTheOldestPendingOrDueRetryOfTheUserInTheOrganisation) {
  struct Case {
    const char* id;
    const char* user;
    const char* organisation;
    const char* state;
    const char* retry_at;  // SQL literal
  } cases[] = {
      {"done", "u1", "o1", "done", "NULL"},
      {"failed", "u1", "o1", "failed", "NULL"},
      {"sending", "u1", "o1", "uploading", "NULL"},
      {"other-user", "u2", "o1", "pending", "NULL"},
      {"other-org", "u1", "o2", "pending", "NULL"},
      {"not-yet", "u1", "o1", "retry_waiting", "1700000000001"},
      {"retry-due", "u1", "o1", "retry_waiting", "1700000000000"},
      {"far-ahead", "u1", "o1", "retry_waiting", "1700005400001"},
      {"pending", "u1", "o1", "pending", "NULL"},
      {"no-retry-time", "u1", "o1", "retry_waiting", "NULL"},
  };
  // Each case is older than the ones below it; take them from the top and
  // check which becomes due.
  std::string insert = "BEGIN;";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    insert += "INSERT INTO captures (" + store::kColumns + ") VALUES ('" + c.id + "', '" + c.user + "', '" +
              c.organisation + "', 'p1', NULL, NULL, " + std::to_string(1000 + i) +
              ", 5, 1, 2, NULL, NULL, NULL, 1, 'image/webp', 1, 1, 1, '" + c.state + "', 0, " + c.retry_at +
              ", NULL, 1, 1, NULL);";
  }
  sql(insert + "COMMIT;");
  const std::int64_t far = kNow + 5'400'000;
  for (const char* expected : {"retry-due", "far-ahead", "pending", "no-retry-time", ""}) {
    SCOPED_TRACE(expected);
    auto due = store->next_due("u1", "o1", kNow, far).value();
    ASSERT_EQ(due ? due->id : "", expected);
    if (due) sql("DELETE FROM captures WHERE id = '" + due->id + "'");
  }
  EXPECT_EQ(store->earliest_retry("u1", "o1").value(), 1'700'000'000'001);
  EXPECT_EQ(store->earliest_retry("u2", "o1").value(), std::nullopt);
}

TEST_F(StoreStatus, AThumbnailIsWhatItsFileHolds) {
  enqueue("a", kNow - 2000);
  enqueue("b", kNow - 1000);
  const auto file = folder / "images" / "a" / "thumb.webp";
  auto listed = [&] {
    auto list = store->recent_captures("u1", {"p1", std::string("t1"), std::nullopt, 0, 10}).value();
    EXPECT_EQ(list.size(), 2u);
    return list.size() == 2 ? list[1].thumbnail_data_url : std::string();
  };
  auto shown = [&] { return store->thumbnail_url(store->get("a").value().value()); };
  auto url = [](const std::string& text) { return store::data_url("image/webp", bytes_of(text)); };
  // Whole seconds: some systems set file times no finer than that.
  const fs::file_time_type written =
      std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)) - std::chrono::hours(1);
  fs::last_write_time(file, written);
  const auto first = listed();
  EXPECT_EQ(first, store::data_url("image/webp", sample_capture("a").images.thumb));

  // Kept while the file shows the size and time of last write it was read with.
  write_text(file, "thumb-A");
  fs::last_write_time(file, written);
  EXPECT_EQ(listed(), first);
  EXPECT_EQ(shown(), first);

  // Changed on disk: a later write of the same size, or another size written at the same time.
  fs::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_EQ(listed(), url("thumb-A"));
  write_text(file, "another thumb");
  fs::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_EQ(shown(), url("another thumb"));
  EXPECT_EQ(listed(), url("another thumb"));

  // Removed: no bytes, and none come back from memory.
  fs::remove(file);
  EXPECT_EQ(listed(), url(""));
  EXPECT_EQ(shown(), url(""));

  // Purged and queued again under the same id: the new thumbnail shows.
  ASSERT_TRUE(store->mark_uploaded("a", kNow).value());
  clock->advance(2 * kDay);
  ASSERT_EQ(store->purge_uploaded(clock->now_ms()).value(), 1u);
  auto fresh = sample_capture("a");
  fresh.images.thumb = bytes_of("another thumbnail");
  ASSERT_TRUE(store->enqueue_capture(fresh));
  EXPECT_EQ(store->thumbnail_url(store->get("a").value().value()),
            store::data_url("image/webp", bytes_of("another thumbnail")));
}

}  // namespace
}  // namespace velmora::queue::testing
