#include <gtest/gtest.h>

#include <thread>

#include "harness/capture_log.h"
#include "queue/queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;
using store::StoreErrorKind;

class StoreRows : public QueueFolder {
 protected:
  void SetUp() override { reopen(); }
};

TEST_F(StoreRows, GetOfAnUnknownIdIsNone) {
  auto r = store->get("missing");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

TEST_F(StoreRows, SetStateMovesTheRowAndClearsTheRetryTime) {
  ASSERT_TRUE(store->enqueue(sample_capture("c1")));
  sql("UPDATE captures SET state = 'retry_waiting', retry_at = 5, attempts = 3");
  clock->advance(1234);
  ASSERT_TRUE(store->set_state("c1", CaptureState::Creating));
  auto row = store->get("c1").value().value();
  EXPECT_EQ(row.state, CaptureState::Creating);
  EXPECT_EQ(row.retry_at, std::nullopt);
  EXPECT_EQ(row.updated_at, clock->now_ms());
  EXPECT_EQ(row.attempts, 3u);

  auto missing = store->set_state("nope", CaptureState::Uploading);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), store::StoreError::not_found());
  EXPECT_EQ(missing.error().to_bridge(),
            error::BridgeError::make(error::ErrorCode::NotFound, "capture not in the queue"));
}

TEST_F(StoreRows, AFailedStateChangeLeavesTheRowAndTheCountsAsTheyWere) {
  ASSERT_TRUE(store->enqueue(sample_capture("c1")));
  const auto before = store->status_of("u1").value();
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON captures BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  for (auto to : {CaptureState::Creating, CaptureState::Done}) {
    auto r = store->set_state("c1", to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "queue database error: refused by test");
  }
  auto failed = store->mark_failed("c1", "x", clock->now_ms());
  ASSERT_FALSE(failed);
  EXPECT_EQ(store->get("c1").value().value().state, CaptureState::Pending);
  EXPECT_EQ(store->status_of("u1").value(), before);

  // Nothing of the failed changes is left open: the next ones go through.
  sql("DROP TRIGGER refuse");
  ASSERT_TRUE(store->set_state("c1", CaptureState::Uploading));
  ASSERT_TRUE(store->mark_uploaded("c1", clock->now_ms()).value());
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM captures WHERE state = 'done'"), 1);
  EXPECT_EQ(store->status_of("u1").value().pending, 0u);
}

TEST_F(StoreRows, PurgeDeletesUploadedCapturesADayOldWithTheirImages) {
  for (auto id : {"old-done", "old-no-done-at", "new-done", "old-failed", "pending", "gone-folder"}) {
    ASSERT_TRUE(store->enqueue(sample_capture(id)));
  }
  const auto now = clock->now_ms() + 100 * 86'400'000LL;
  const auto old = std::to_string(now - 86'400'000);
  sql("UPDATE captures SET state = 'done', done_at = " + old + " WHERE id IN ('old-done', 'gone-folder')");
  sql("UPDATE captures SET state = 'done', done_at = NULL, updated_at = " + old + " WHERE id = 'old-no-done-at'");
  sql("UPDATE captures SET state = 'done', done_at = " + std::to_string(now - 1) + " WHERE id = 'new-done'");
  sql("UPDATE captures SET state = 'failed', updated_at = 0 WHERE id = 'old-failed'");
  fs::remove_all(folder / "images" / "gone-folder");

  fakes::CaptureLog log;
  auto purged = store->purge_uploaded(now);
  ASSERT_TRUE(purged);
  EXPECT_EQ(*purged, 3u);
  for (auto id : {"old-done", "old-no-done-at", "gone-folder"}) {
    EXPECT_FALSE(store->get(id).value()) << id;
    EXPECT_FALSE(fs::exists(folder / "images" / id)) << id;
  }
  for (auto id : {"new-done", "old-failed", "pending"}) {
    EXPECT_TRUE(store->get(id).value()) << id;
    EXPECT_TRUE(fs::exists(folder / "images" / id / "original.webp")) << id;
  }
  EXPECT_TRUE(log.records().empty());
}

TEST_F(StoreRows, CheckpointFoldsTheLogIntoTheDatabase) {
  ASSERT_TRUE(store->enqueue(sample_capture("c1")));
  auto wal = folder / "queue.sqlite3-wal";
  ASSERT_GT(fs::file_size(wal), 0u);
  ASSERT_TRUE(store->checkpoint());
  EXPECT_EQ(fs::file_size(wal), 0u);
  EXPECT_TRUE(store->is_available());
}

TEST_F(StoreRows, OperationsRunFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store->enqueue(sample_capture(id)));
        EXPECT_TRUE(store->queue_status("u1"));
        EXPECT_TRUE(store->set_state(id, CaptureState::Creating));
      }
      // The same id from every thread: exactly one wins.
      auto r = store->enqueue(sample_capture("shared"));
      if (!r) {
        EXPECT_EQ(r.error().message(), "capture id is already queued");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM captures"), 41);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM captures WHERE state = 'creating'"), 40);
}

}  // namespace
}  // namespace velmora::queue::testing
