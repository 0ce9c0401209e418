/*
 * Tests opening the queue store: folder and schema creation, reopening at the current schema
 * version, using a newer database after a warning, and rolling back a failed migration. It also
 * checks how open failures are classified as Damaged, Database or File errors. Opening also does
 * clean-up work, which is checked too: interrupted uploads return to pending, image folders
 * without a row are swept, and captures uploaded at least a day ago are purged.
 */
#include <gtest/gtest.h>

#include "harness/capture_log.h"
#include "queue/queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;
using store::StoreErrorKind;

class StoreOpen : public QueueFolder {};

TEST_F(StoreOpen, CreatesMissingFoldersAndSchemaVersion1) {
  reopen();
  EXPECT_TRUE(fs::is_directory(folder / "images"));
  EXPECT_TRUE(fs::is_regular_file(folder / "queue.sqlite3"));
  EXPECT_EQ(sql_int("PRAGMA user_version"), 1);

  std::vector<std::string> columns;
  {
    auto c = connect();
    auto stmt = c.prepare("SELECT name FROM pragma_table_info('captures') ORDER BY cid");
    while (stmt->step().value()) columns.push_back(stmt->text(0));
  }
  std::string joined;
  for (const auto& c : columns) joined += (joined.empty() ? "" : ", ") + c;
  // Columns in cid order must join to kColumns exactly, so the table and the column list used by
  // reads cannot drift apart.
  EXPECT_EQ(joined, store::kColumns);
  EXPECT_EQ(columns.size(), 25u);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('captures_user_state', 'captures_user_project', 'captures_done')"),
            3);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

TEST_F(StoreOpen, ReopeningAtVersion1KeepsSchemaAndRows) {
  reopen();
  ASSERT_TRUE(store->enqueue(sample_capture("a1")));
  auto schema = sql_int("SELECT COUNT(*) FROM sqlite_master");
  reopen();
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sqlite_master"), schema);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM captures"), 1);
  EXPECT_EQ(sql_int("PRAGMA user_version"), 1);
}

TEST_F(StoreOpen, NewerDatabaseIsUsedAfterAWarning) {
  reopen();
  sql("PRAGMA user_version = 2");
  fakes::CaptureLog log;
  reopen();
  auto warnings = log.find("the queue database is newer than this app");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, diag::Level::Warn);
  EXPECT_EQ(warnings[0].target, store::kTarget);
  EXPECT_EQ(fakes::CaptureLog::field(warnings[0], "version"), "2");
  EXPECT_EQ(fakes::CaptureLog::field(warnings[0], "known"), "1");
  EXPECT_TRUE(store->enqueue(sample_capture("a1")));
  // Opening works with the newer database and leaves its version at 2 rather than lowering it to
  // the known 1.
  EXPECT_EQ(sql_int("PRAGMA user_version"), 2);
}

TEST_F(StoreOpen, FailedMigrationRollsBackAndEndsTheOpening) {
  reopen();
  // A version-0 database where the last index's name is taken: the batch fails after the table was made.
  sql("DROP TABLE captures; PRAGMA user_version = 0; CREATE TABLE captures_done (x INTEGER);");
  // Releasing the store makes open() start a fresh connection that sees version 0 and runs the
  // migration.
  store.reset();
  auto r = open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::Database);
  EXPECT_EQ(r.error().display().rfind("queue database error: ", 0), 0u);

  auto conn = sqlite::Connection::open((folder / "queue.sqlite3").string(), 100);
  ASSERT_TRUE(conn);
  auto version = conn->prepare("PRAGMA user_version");
  ASSERT_TRUE(version->step().value());
  // Version still 0 and no captures table: the migration's partial work was undone as a whole.
  EXPECT_EQ(version->int64(0), 0);
  auto tables = conn->prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'captures'");
  ASSERT_TRUE(tables->step().value());
  EXPECT_EQ(tables->int64(0), 0);
}

TEST_F(StoreOpen, FileThatIsNotADatabaseIsDamaged) {
  fs::create_directories(folder);
  // A file of 4096 text bytes is one SQLite rejects as not a database. The store reports this as
  // Damaged, which the bridge maps to Internal.
  write_text(folder / "queue.sqlite3", std::string(4096, 'x'));
  auto r = open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::Damaged);
  EXPECT_EQ(r.error().display().rfind("queue database damaged: ", 0), 0u);
  EXPECT_EQ(r.error().to_bridge().code(), error::ErrorCode::Internal);

  // What set-up does next: move the folder aside and open a fresh queue.
  fs::rename(folder, folder.parent_path() / "queue.broken-1700000000000");
  reopen();
  auto status = store->queue_status("u1");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, core::QueueStatus{});
}

TEST_F(StoreOpen, PathThatSqliteCannotTakeIsADatabaseError) {
  // On POSIX a path is bytes, and a lone 0xe9 is not valid UTF-8, so the store cannot hand this
  // path to SQLite.
  if constexpr (!std::is_same_v<fs::path::value_type, char>) {
    GTEST_SKIP() << "Windows paths are UTF-16 and always convert";
  } else {
    folder = root / "caf\xe9" / "queue";
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::Database);
  }
}

TEST_F(StoreOpen, FileWhereAFolderMustBeIsAFileError) {
  struct Case {
    const char* name;
    fs::path blocked;
  } cases[] = {
      {"queue folder", folder},
      {"a parent", folder.parent_path()},
      {"images", folder / "images"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds root from scratch and puts a plain file where one folder of the queue
    // path belongs.
    fs::remove_all(root);
    fs::create_directories(c.blocked.parent_path());
    write_text(c.blocked, "not a folder");
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::File);
    EXPECT_EQ(r.error().display().rfind("queue file error: ", 0), 0u);
  }
}

TEST_F(StoreOpen, InterruptedUploadsAreRecoveredAsPending) {
  reopen();
  const char* ids[] = {"c-creating", "c-uploading", "c-confirming", "c-retry", "c-failed"};
  for (auto id : ids) ASSERT_TRUE(store->enqueue(sample_capture(id)));
  // Every row gets nonzero attempts, an error and a retry time, so the test can see which fields
  // recovery resets.
  sql("UPDATE captures SET attempts = 2, last_error = 'boom', retry_at = 99, state = "
      "CASE id WHEN 'c-creating' THEN 'creating' WHEN 'c-uploading' THEN 'uploading' "
      "WHEN 'c-confirming' THEN 'confirming' WHEN 'c-retry' THEN 'retry_waiting' ELSE 'failed' END");
  // A later clock shows that recovery stamps updated_at with the time of the opening.
  clock->set(1'800'000'000'000);
  reopen();
  // The three in-flight states return to pending with retry_at cleared, while attempts and
  // last_error are kept.
  for (auto id : {"c-creating", "c-uploading", "c-confirming"}) {
    SCOPED_TRACE(id);
    auto row = store->get(id).value().value();
    EXPECT_EQ(row.state, CaptureState::Pending);
    EXPECT_EQ(row.retry_at, std::nullopt);
    EXPECT_EQ(row.updated_at, 1'800'000'000'000);
    EXPECT_EQ(row.attempts, 2u);
    EXPECT_EQ(row.last_error, "boom");
  }
  // Waiting and failed rows are not touched by recovery.
  auto retry = store->get("c-retry").value().value();
  EXPECT_EQ(retry.state, CaptureState::RetryWaiting);
  EXPECT_EQ(retry.retry_at, 99);
  EXPECT_EQ(store->get("c-failed").value()->state, CaptureState::Failed);
}

TEST_F(StoreOpen, SweepRemovesFoldersWithoutARowAndKeepsQueuedOnes) {
  reopen();
  ASSERT_TRUE(store->enqueue(sample_capture("kept")));
  auto images = folder / "images";
  // These are orphans of several shapes: a folder without a row, a name that fails the id rule, a
  // plain file and a 65-character name. All of them are removed, while the queued capture's folder
  // and files stay.
  fs::create_directories(images / "orphan" / "deep");
  write_text(images / "orphan" / "thumb.webp", "x");
  fs::create_directories(images / "not.a.capture.id");
  write_text(images / "stray-file", "x");
  fs::create_directories(images / std::string(65, 'a'));
  reopen();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(images)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept"});
  EXPECT_EQ(read_text(images / "kept" / "original.webp"), "original-kept");
}

TEST_F(StoreOpen, OpeningPurgesCapturesUploadedADayAgo) {
  reopen();
  ASSERT_TRUE(store->enqueue(sample_capture("old")));
  ASSERT_TRUE(store->enqueue(sample_capture("recent")));
  const auto now = clock->now_ms();
  // Done exactly 86,400,000 ms (one day) ago is purged together with its folder, and one
  // millisecond later is kept, so the cut-off includes the boundary.
  sql("UPDATE captures SET state = 'done', done_at = " + std::to_string(now - 86'400'000) + " WHERE id = 'old'");
  sql("UPDATE captures SET state = 'done', done_at = " + std::to_string(now - 86'399'999) + " WHERE id = 'recent'");
  reopen();
  EXPECT_FALSE(store->get("old").value());
  EXPECT_FALSE(fs::exists(folder / "images" / "old"));
  EXPECT_TRUE(store->get("recent").value());
  EXPECT_TRUE(fs::exists(folder / "images" / "recent" / "thumb.webp"));
}

}  // namespace
}  // namespace velmora::queue::testing
