// A power loss keeps of each database file only what was last flushed to the
// disk. SQLite's file layer is wrapped to remember each file as of its last
// sync; the database files as of those copies show what a power loss would leave.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "queue/queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using store::CaptureState;
using store::QueuedCapture;

// Each file's bytes as of its last sync, by path; syncs can be made to fail.
struct Disk {
  // Guards both other fields; the tests also hold it while switching fail on and off.
  std::mutex mutex;
  // Maps each path to the whole file content read back right after a successful sync. Only the
  // main database and WAL files are recorded.
  std::map<std::string, std::string> synced;
  // When set, every sync returns SQLITE_IOERR_FSYNC without syncing or recording the real file.
  bool fail = false;
};
Disk g_disk;

// The wrapper's file object. base comes first so that SQLite's sqlite3_file pointer can be cast to
// File. real is the underlying file, allocated in open_file and freed in close.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  // Owned copy of the file name, or null for files whose content is not recorded.
  std::string* path;
};

sqlite3_vfs* real_vfs() { return sqlite3_vfs_find(nullptr); }
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

// After the real sync succeeds, reads the whole file through the real methods and stores it as
// that path's power-loss copy. A write that is never synced therefore never reaches the copy.
int sync(sqlite3_file* f, int flags) {
  auto* file = reinterpret_cast<File*>(f);
  std::lock_guard lock(g_disk.mutex);
  if (g_disk.fail) return SQLITE_IOERR_FSYNC;
  int rc = real(f)->pMethods->xSync(real(f), flags);
  if (rc == SQLITE_OK && file->path) {
    sqlite3_int64 size = 0;
    real(f)->pMethods->xFileSize(real(f), &size);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0) real(f)->pMethods->xRead(real(f), bytes.data(), static_cast<int>(size), 0);
    g_disk.synced[*file->path] = std::move(bytes);
  }
  return rc;
}

int close(sqlite3_file* f) {
  int rc = real(f)->pMethods->xClose(real(f));
  // Frees what open_file allocated: the path string and the real file object.
  delete reinterpret_cast<File*>(f)->path;
  sqlite3_free(real(f));
  return rc;
}

// Version 2 method table. Every call forwards to the real file except close and sync, and the two
// trailing slots stay null.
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

// Opens the real file through the VFS kept in pAppData, inside a buffer of that VFS's size, and
// installs kMethods only when that open succeeds.
int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* file = reinterpret_cast<File*>(f);
  // With a null pMethods, SQLite does not call close on a file whose open failed.
  file->base.pMethods = nullptr;
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
  if (!file->real) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<std::size_t>(base->szOsFile));
  int rc = base->xOpen(base, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK || !file->real->pMethods) {
    sqlite3_free(file->real);
    return rc;
  }
  // Only main database and WAL files get a path; other files keep null and are never copied.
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
      g_disk.fail = false;
    }
    auto* base = real_vfs();
    // Copies the default VFS and overrides only the version, file size, name and open, so every
    // other VFS call goes straight to the real one.
    vfs_ = *base;
    vfs_.iVersion = 2;
    vfs_.szOsFile = static_cast<int>(sizeof(File));
    vfs_.zName = "velmora-power-loss";
    vfs_.pAppData = base;
    vfs_.xOpen = &open_file;
    // The second argument 1 registers it as the default, so the store opened by reopen goes
    // through the wrapper.
    ASSERT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    clock->set(kNow);
    reopen();
  }
  void TearDown() override {
    store.reset();
    // The store is reset first so its files close through the wrapper while it is still
    // registered.
    sqlite3_vfs_unregister(&vfs_);
    QueueFolder::TearDown();
  }

  // A folder holding the database files as a power loss now would leave them.
  fs::path after_power_loss(const std::string& name) {
    // Each copy gets its own folder under root, named by the caller.
    auto copy = root / name;
    fs::create_directories(copy);
    std::lock_guard lock(g_disk.mutex);
    for (const auto& [path, bytes] : g_disk.synced) {
      // Copies opened earlier record syncs of their own files too; only entries in the live queue
      // folder are written out.
      if (!fs::equivalent(fs::path(path).parent_path(), folder)) continue;  // a copy's own files
      write_text(copy / fs::path(path).filename(), bytes);
    }
    return copy;
  }

  // The row as a power loss now would leave it, read as it stands: no opening
  // of the queue (which recovers interrupted uploads) comes in between.
  std::optional<QueuedCapture> row_after_power_loss(const std::string& id, const std::string& name) {
    auto conn = sqlite::Connection::open((after_power_loss(name) / store::kDatabaseFile).string(),
                                         store::kBusyTimeoutMs)
                    .value();
    auto stmt = conn.prepare(fmt::format("SELECT {} FROM captures WHERE id = ?1", store::kColumns)).value();
    // No row means the write never reached a synced file.
    if (!stmt.bind(1, id).step().value()) return std::nullopt;
    return store::read_row(stmt).value();
  }

  sqlite3_vfs vfs_{};
};

// The row a capture is expected to have after a write: the fields that write sets.
struct Expected {
  CaptureState state;
  std::int64_t updated_at;
  // Fields not given default to zero attempts and to no retry time, error or done time.
  std::uint32_t attempts = 0;
  std::optional<std::int64_t> retry_at;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> done_at;
};

TEST_F(StorePowerLoss, EveryWriteThatReturnedIsThere) {
  auto enqueue = [&](const std::string& id) { ASSERT_TRUE(store->enqueue_capture(sample_capture(id))); };
  auto move = [&](const std::string& id, std::initializer_list<CaptureState> states) {
    enqueue(id);
    for (auto s : states) ASSERT_TRUE(store->set_state(id, s));
  };
  auto now = [&] { return clock->now_ms(); };
  struct Case {
    const char* write;
    std::function<void(const std::string& id)> before;  // not itself checked
    std::function<void(const std::string& id)> run;
    std::optional<Expected> expected;  // none: the row is gone
  };
  const Case cases[] = {
      {"enqueue", [](auto&) {}, enqueue, Expected{CaptureState::Pending, kNow + 1000}},
      {"creating", enqueue, [&](auto& id) { ASSERT_TRUE(store->set_state(id, CaptureState::Creating)); },
       Expected{CaptureState::Creating, kNow + 2000}},
      {"uploading", [&](auto& id) { move(id, {CaptureState::Creating}); },
       [&](auto& id) { ASSERT_TRUE(store->set_state(id, CaptureState::Uploading)); },
       Expected{CaptureState::Uploading, kNow + 3000}},
      {"confirming", [&](auto& id) { move(id, {CaptureState::Creating, CaptureState::Uploading}); },
       [&](auto& id) { ASSERT_TRUE(store->set_state(id, CaptureState::Confirming)); },
       Expected{CaptureState::Confirming, kNow + 4000}},
      {"done", [&](auto& id) { move(id, {CaptureState::Creating, CaptureState::Uploading, CaptureState::Confirming}); },
       [&](auto& id) { ASSERT_TRUE(store->mark_uploaded(id, now()).value()); },
       Expected{CaptureState::Done, kNow + 5000, 0, {}, {}, kNow + 5000}},
      {"retry", [&](auto& id) { move(id, {CaptureState::Creating}); },
       [&](auto& id) { ASSERT_TRUE(store->mark_retry(id, 2, now() + 30'000, "HTTP 503", now()).value()); },
       Expected{CaptureState::RetryWaiting, kNow + 6000, 2, kNow + 36'000, "HTTP 503"}},
      {"failed", [&](auto& id) { move(id, {CaptureState::Uploading}); },
       [&](auto& id) { ASSERT_TRUE(store->mark_failed(id, "too large", now()).value()); },
       Expected{CaptureState::Failed, kNow + 7000, 0, {}, "too large"}},
      {"recovery at opening", [&](auto& id) { move(id, {CaptureState::Confirming}); }, [&](auto&) { reopen(); },
       Expected{CaptureState::Pending, kNow + 8000}},
      {"purge",
       [&](auto& id) {
         enqueue(id);
         // Sets done_at a full keep period before now, so the purge at now removes the row.
         ASSERT_TRUE(store->mark_uploaded(id, now() - store::kUploadedKeepMs).value());
       },
       [&](auto&) { ASSERT_TRUE(store->purge_uploaded(now())); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    // The ids w-0, w-1, and so on come from the case index and keep each case's rows apart.
    const std::string id = fmt::format("w-{}", &c - cases);
    // Each case advances 1000 ms in two halves, so case n runs its write at kNow + 1000 × (n + 1).
    // For example, retry is case 5: it writes at kNow + 6000 with retry_at 30,000 later, kNow +
    // 36,000.
    clock->advance(500);
    c.before(id);
    clock->advance(500);
    c.run(id);
    // An ASSERT inside a lambda returns only from the lambda, so this stops the case before its
    // row is checked.
    ASSERT_FALSE(HasFatalFailure());
    auto row = row_after_power_loss(id, id);
    ASSERT_EQ(row.has_value(), c.expected.has_value());
    if (!row) continue;
    const auto& e = *c.expected;
    EXPECT_EQ(row->state, e.state);
    EXPECT_EQ(row->updated_at, e.updated_at);
    EXPECT_EQ(row->attempts, e.attempts);
    EXPECT_EQ(row->retry_at, e.retry_at);
    EXPECT_EQ(row->last_error, e.last_error);
    EXPECT_EQ(row->done_at, e.done_at);
  }
}

TEST_F(StorePowerLoss, AWriteWhoseSyncFailsReportsTheFailure) {
  ASSERT_TRUE(store->enqueue_capture(sample_capture("a")));
  ASSERT_TRUE(store->set_state("a", CaptureState::Creating));
  {
    std::lock_guard lock(g_disk.mutex);
    // From here every sync fails, so neither write can reach the recorded copies.
    g_disk.fail = true;
  }
  auto moved = store->set_state("a", CaptureState::Uploading);
  auto queued = store->enqueue_capture(sample_capture("b"));
  {
    std::lock_guard lock(g_disk.mutex);
    g_disk.fail = false;
  }
  EXPECT_FALSE(moved) << "a step of an upload returned before it was on the disk";
  EXPECT_FALSE(queued) << "an enqueue returned before its row was on the disk";
  // The row still shows the last state whose sync succeeded.
  EXPECT_EQ(row_after_power_loss("a", "failing")->state, CaptureState::Creating);
  EXPECT_FALSE(row_after_power_loss("b", "failing-enqueue"));
}

}  // namespace
}  // namespace velmora::queue::testing
