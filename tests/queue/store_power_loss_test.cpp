// A power loss keeps of each database file only what was last flushed to the
// disk. SQLite's file layer is wrapped to remember each file as of its last
// sync; a queue opened from those copies shows what a power loss would leave.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "queue/queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;

// Each file's bytes as of its last sync, by path. Syncs made by the test's own
// thread are the commits' own; syncs from any other thread (the store's
// background syncs) can be held back, before or after they reach the disk, or
// made to fail.
enum class Gate { Open, BeforeSync, AfterSync };

struct Disk {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> synced;
  std::thread::id test_thread;
  int foreground_syncs = 0;
  int background_waiting = 0;  // held back now
  int background_done = 0;     // finished, failed or not
  Gate gate = Gate::Open;
  bool fail = false;

  // Waits until `count` reaches at least `n`; false when it never does.
  bool wait_for(const int& count, int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count >= n; });
  }
  template <class T>
  void set(T& field, T value) {
    std::lock_guard lock(mutex);
    field = value;
    changed.notify_all();
  }
  void pass(std::unique_lock<std::mutex>& lock, Gate at) {
    ++background_waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return gate != at; });
    --background_waiting;
  }
};
Disk g_disk;

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  std::string* path;
};

sqlite3_vfs* real_vfs() { return sqlite3_vfs_find(nullptr); }
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int sync(sqlite3_file* f, int flags) {
  auto* file = reinterpret_cast<File*>(f);
  const bool background = std::this_thread::get_id() != g_disk.test_thread;
  std::unique_lock lock(g_disk.mutex);
  if (background) g_disk.pass(lock, Gate::BeforeSync);
  int rc = background && g_disk.fail ? SQLITE_IOERR_FSYNC : real(f)->pMethods->xSync(real(f), flags);
  if (rc == SQLITE_OK && file->path) {
    if (!background) ++g_disk.foreground_syncs;
    sqlite3_int64 size = 0;
    real(f)->pMethods->xFileSize(real(f), &size);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0) real(f)->pMethods->xRead(real(f), bytes.data(), static_cast<int>(size), 0);
    g_disk.synced[*file->path] = std::move(bytes);
  }
  if (background) {
    ++g_disk.background_done;
    g_disk.pass(lock, Gate::AfterSync);
  }
  g_disk.changed.notify_all();
  return rc;
}

int close(sqlite3_file* f) {
  int rc = real(f)->pMethods->xClose(real(f));
  delete reinterpret_cast<File*>(f)->path;
  sqlite3_free(real(f));
  return rc;
}

const sqlite3_io_methods kMethods = {
    2,
    &close,
    [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), p, n, o); },
    [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), p, n, o); },
    [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
    &sync,
    [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
    [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
    [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
    [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
    [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int pg, int sz, int e, void volatile** p) {
      return real(f)->pMethods->xShmMap(real(f), pg, sz, e, p);
    },
    [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); },
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); },
    nullptr,
    nullptr,
};

int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
  if (!file->real) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<std::size_t>(base->szOsFile));
  int rc = base->xOpen(base, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK || !file->real->pMethods) {
    sqlite3_free(file->real);
    return rc;
  }
  bool kept = name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL));
  file->path = kept ? new std::string(name) : nullptr;
  file->base.pMethods = &kMethods;
  return SQLITE_OK;
}

class StorePowerLoss : public QueueFolder {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_disk.mutex);
      g_disk.synced.clear();
      g_disk.test_thread = std::this_thread::get_id();
      g_disk.foreground_syncs = g_disk.background_waiting = g_disk.background_done = 0;
      g_disk.gate = Gate::Open;
      g_disk.fail = false;
    }
    auto* base = real_vfs();
    vfs_ = *base;
    vfs_.iVersion = 2;
    vfs_.szOsFile = static_cast<int>(sizeof(File));
    vfs_.zName = "velmora-power-loss";
    vfs_.pAppData = base;
    vfs_.xOpen = &open_file;
    ASSERT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    clock->set(1'700'000'000'000);
    reopen();
  }
  void TearDown() override {
    g_disk.set(g_disk.gate, Gate::Open);
    store.reset();
    sqlite3_vfs_unregister(&vfs_);
    QueueFolder::TearDown();
  }

  // A queue folder holding the database files as a power loss now would leave them.
  fs::path after_power_loss(const std::string& name = "after-power-loss") {
    auto copy = root / name;
    fs::create_directories(copy);
    std::lock_guard lock(g_disk.mutex);
    for (const auto& [path, bytes] : g_disk.synced) {
      if (!fs::equivalent(fs::path(path).parent_path(), folder)) continue;  // a copy's own files
      auto name = fs::path(path).filename();
      write_text(copy / name, bytes);
    }
    return copy;
  }

  // The state of a capture in a queue opened from what a power loss now would leave.
  CaptureState state_after_power_loss(const char* id, const std::string& name) {
    auto reopened = store::open(after_power_loss(name), clock);
    if (!reopened) {
      ADD_FAILURE() << reopened.error().display();
      return CaptureState::Failed;
    }
    return (*reopened)->get(id).value().value().state;
  }

  sqlite3_vfs vfs_{};
};

TEST_F(StorePowerLoss, RecordedResultsSurviveAndUploadStepsAreNotSynced) {
  for (const char* id : {"uploaded", "retried", "failed", "interrupted", "queued"}) {
    ASSERT_TRUE(store->enqueue_capture(sample_capture(id)));
  }
  const std::int64_t now = clock->now_ms();
  for (auto step : {CaptureState::Creating, CaptureState::Uploading, CaptureState::Confirming}) {
    ASSERT_TRUE(store->set_state("uploaded", step));
  }
  ASSERT_TRUE(store->mark_uploaded("uploaded", now).value());
  ASSERT_TRUE(store->set_state("retried", CaptureState::Creating));
  ASSERT_TRUE(store->mark_retry("retried", 1, now + 30'000, "HTTP 503", now).value());
  ASSERT_TRUE(store->set_state("failed", CaptureState::Uploading));
  ASSERT_TRUE(store->mark_failed("failed", "too large", now).value());

  const int syncs = g_disk.foreground_syncs;
  ASSERT_TRUE(store->set_state("interrupted", CaptureState::Creating));
  ASSERT_TRUE(store->set_state("interrupted", CaptureState::Uploading));
  EXPECT_EQ(g_disk.foreground_syncs, syncs) << "a step of an upload in progress went to the disk at once";
  // The next durable write after them is synced again.
  ASSERT_TRUE(store->enqueue_capture(sample_capture("late")));

  auto copy = after_power_loss();
  store.reset();
  auto reopened = store::open(copy, clock);
  ASSERT_TRUE(reopened) << reopened.error().display();
  auto state = [&](const char* id) { return (*reopened)->get(id).value().value(); };
  EXPECT_EQ(state("uploaded").state, CaptureState::Done);
  EXPECT_EQ(state("uploaded").done_at, now);
  EXPECT_EQ(state("retried").state, CaptureState::RetryWaiting);
  EXPECT_EQ(state("retried").attempts, 1u);
  EXPECT_EQ(state("retried").last_error, "HTTP 503");
  EXPECT_EQ(state("failed").state, CaptureState::Failed);
  EXPECT_EQ(state("interrupted").state, CaptureState::Pending);
  EXPECT_EQ(state("queued").state, CaptureState::Pending);
  EXPECT_EQ(state("late").state, CaptureState::Pending);
}

TEST_F(StorePowerLoss, DoneIsSyncedJustAfterItsCommitWithoutHoldingItUp) {
  ASSERT_TRUE(store->enqueue_capture(sample_capture("sent")));
  g_disk.set(g_disk.gate, Gate::BeforeSync);
  for (auto step : {CaptureState::Creating, CaptureState::Uploading, CaptureState::Confirming}) {
    ASSERT_TRUE(store->set_state("sent", step));
  }
  ASSERT_TRUE(store->mark_uploaded("sent", clock->now_ms()).value());
  // The commit has returned while its sync, started on another thread, is held back.
  ASSERT_TRUE(g_disk.wait_for(g_disk.background_waiting, 1));
  EXPECT_EQ(state_after_power_loss("sent", "before-sync"), CaptureState::Pending) << "to be sent again";

  g_disk.set(g_disk.gate, Gate::Open);
  ASSERT_TRUE(g_disk.wait_for(g_disk.background_done, 1));
  EXPECT_EQ(state_after_power_loss("sent", "after-sync"), CaptureState::Done);
}

TEST_F(StorePowerLoss, ClosingFinishesTheSyncsAskedFor) {
  for (const char* id : {"a", "b"}) ASSERT_TRUE(store->enqueue_capture(sample_capture(id)));
  // Another connection keeps the database open, so closing the store does not
  // move the log into the database (which would sync it anyway).
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder / store::kDatabaseFile).string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "SELECT COUNT(*) FROM captures", nullptr, nullptr, nullptr), SQLITE_OK);

  // The sync of a has reached the disk but not returned when b is done.
  g_disk.set(g_disk.gate, Gate::AfterSync);
  ASSERT_TRUE(store->mark_uploaded("a", clock->now_ms()).value());
  ASSERT_TRUE(g_disk.wait_for(g_disk.background_waiting, 1));
  ASSERT_TRUE(store->mark_uploaded("b", clock->now_ms()).value());
  g_disk.set(g_disk.gate, Gate::Open);
  store.reset();

  EXPECT_EQ(state_after_power_loss("b", "closed"), CaptureState::Done);
  sqlite3_close(other);
}

TEST_F(StorePowerLoss, AFailedSyncIsReportedAndTriedAgain) {
  ASSERT_TRUE(store->enqueue_capture(sample_capture("sent")));
  g_disk.set(g_disk.fail, true);
  ASSERT_TRUE(store->mark_uploaded("sent", clock->now_ms()).value());
  ASSERT_TRUE(g_disk.wait_for(g_disk.background_done, 1));
  // The quit's checkpoint does not claim the log is on the disk.
  EXPECT_FALSE(store->checkpoint_wal());
  EXPECT_EQ(state_after_power_loss("sent", "failing"), CaptureState::Pending);

  g_disk.set(g_disk.fail, false);
  EXPECT_TRUE(store->flush_log());
  EXPECT_EQ(state_after_power_loss("sent", "recovered"), CaptureState::Done);
}

}  // namespace
}  // namespace velmora::queue::testing
