#pragma once
// A Core of real state stores in a folder of its own, fakes for the platform,
// and a dispatcher on a pool of its own; calls come from window "main" of the
// app's own page unless a test says otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "commands/acl.h"
#include "commands/dispatcher.h"
#include "core/core.h"
#include "harness/core_parts.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_credentials.h"
#include "fakes/fake_quit_host.h"
#include "fakes/recording_opener.h"
#include "harness/temp_dir.h"
#include "shell/update_service.h"
#include "state/app_info.h"
#include "state/preferences.h"
#include "state/session_keychain.h"
#include "util/blocking_pool.h"
#include "util/json.h"

namespace velmora::commands::testing {

namespace fs = std::filesystem;

inline const framework::Caller kMain{"main", std::string(acl::kAppOrigin)};

// Valid argument records.
inline const std::string kSession =
    R"({"refreshToken":"r","refreshExpiresAt":"2030-01-01","email":"a@b.c","userId":"u1","organisationId":"o1","organisationName":"Org","deviceId":"d1"})";
inline const std::string kSettings =
    R"({"captureIntervalMinMinutes":5,"captureIntervalMaxMinutes":10,"minActivityThreshold":0,"captureAllMonitors":false,"blurScreenshots":false,"minSupportedVersion":"1.0.0","configVersion":"c1"})";
inline const std::string kTarget =
    R"({"projectId":"p1","projectName":"P","taskId":"t1","customTaskName":null,"taskLabel":"T"})";

// Collects one call's answers; text() is "ok <json>", "err <json>" or
// "unanswered" when nothing came within the (generous) wait.
class Reply {
 public:
  framework::Responder responder() {
    return [s = state_](framework::InvokeReply r) {
      std::lock_guard lock(s->mutex);
      ++s->count;
      s->text = (r.ok ? "ok " : "err ") + r.json;
      s->cv.notify_all();
    };
  }
  std::string text(std::chrono::seconds wait = std::chrono::seconds(30)) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, wait, [this] { return state_->count > 0; })) return "unanswered";
    return state_->text;
  }
  int count() {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }

 private:
  // Shared with the responder, which may outlive a failed test's wait.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::string text;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A queue that records whether it was asked and answers what the test set.
class ScriptedQueue : public fakes::FakeCaptureQueue {
 public:
  error::BridgeResult<core::QueueStatus> queue_status(const std::string& user) override {
    asked.push_back("status " + user);
    if (fails) return util::Err{*fails};
    return status;
  }
  error::BridgeResult<std::vector<core::CaptureRecord>> recent_captures(const std::string& user,
                                                                         const queue::RecentCapturesQuery& q) override {
    asked.push_back("recent " + user);
    last_query = q;
    if (fails) return util::Err{*fails};
    return std::vector<core::CaptureRecord>{};
  }
  error::BridgeResult<std::string> capture_image(const std::string& user, const std::string& id) override {
    asked.push_back("image " + user + " " + id);
    if (fails) return util::Err{*fails};
    return std::string("data:image/webp;base64,AAAA");
  }
  std::vector<std::string> asked;
  std::optional<error::BridgeError> fails;
  core::QueueStatus status;
  std::optional<queue::RecentCapturesQuery> last_query;
};

class FakeUpdates : public shell::UpdateService {
 public:
  error::BridgeResult<util::ordered_json> check(core::Core&) override {
    if (throws) throw std::runtime_error("updater broke");
    if (check_error) return util::Err{*check_error};
    util::ordered_json out = util::ordered_json::object();
    out["available"] = false;
    out["currentVersion"] = "2.0.4";
    out["version"] = nullptr;
    out["notes"] = nullptr;
    out["publishedAt"] = nullptr;
    return out;
  }
  error::BridgeError install(core::Core&) override {
    if (throws) throw std::runtime_error("updater broke");
    return error::BridgeError::make(error::ErrorCode::UpdateFailed, "no update available");
  }
  bool throws = false;
  std::optional<error::BridgeError> check_error;
};

struct CommandFixture {
  fakes::TempDir temp{"velmora-commands-"};
  fs::path dir = temp.path();
  fakes::EngineFixture f;
  std::shared_ptr<ScriptedQueue> queue = std::make_shared<ScriptedQueue>();
  std::shared_ptr<fakes::FakeNetworkMonitor> network = std::make_shared<fakes::FakeNetworkMonitor>();
  std::shared_ptr<fakes::FakeAutostart> autostart = std::make_shared<fakes::FakeAutostart>();
  std::shared_ptr<fakes::FakeCredentials> credentials = std::make_shared<fakes::FakeCredentials>();
  std::shared_ptr<fakes::RecordingOpener> opener = std::make_shared<fakes::RecordingOpener>();
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  std::shared_ptr<fakes::FakeQuitHost> quit = std::make_shared<fakes::FakeQuitHost>();
  std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>();
  std::shared_ptr<core::PermissionsProvider> permissions = f.permissions;
  std::shared_ptr<queue::CaptureQueue> queue_override;  // in place of `queue` when set
  std::shared_ptr<core::Core> core;
  std::shared_ptr<core::Core> managed;  // what the dispatcher's provider hands out
  util::BlockingPool pool{std::chrono::milliseconds(200)};
  std::unique_ptr<Dispatcher> dispatcher;

  explicit CommandFixture(bool with_updater = true) {
    app->windows["main"] = std::make_shared<fakes::FakeWindow>();
    build(with_updater);
  }
  ~CommandFixture() { dispatcher.reset(); }

  // Builds the core and the dispatcher again (after a test swapped a part).
  void build(bool with_updater = true) {
    auto parts = fakes::core_parts(dir, f, credentials);
    parts.autostart = autostart;
    parts.permissions = permissions;
    parts.opener = opener;
    parts.queue = queue_override ? queue_override : queue;
    parts.network = network;
    core = std::make_shared<core::Core>(std::move(parts));
    managed = core;
    Dispatcher::Services s;
    s.core = [this] { return managed; };
    s.app = app;
    s.quit = quit;
    if (with_updater) s.updates = updates;
    s.pool = &pool;
    dispatcher = std::make_unique<Dispatcher>(std::move(s));
  }

  // A dispatcher over this core on the given pool, for tests that wait for
  // every task to end by destroying the pool.
  Dispatcher dispatcher_on(util::BlockingPool& own_pool) {
    Dispatcher::Services s;
    s.core = [this] { return managed; };
    s.app = app;
    s.quit = quit;
    s.pool = &own_pool;
    return Dispatcher(std::move(s));
  }

  std::string call(const std::string& name, const std::string& args = "{}", const framework::Caller& caller = kMain) {
    Reply reply;
    dispatcher->invoke(name, args, caller, reply.responder());
    return reply.text();
  }

  void sign_in(const std::string& user = "u1") {
    auto r = core->set_auth(core::CoreAuth{"token", 1'700'000'900'000, "https://api.example.com", user, "o1", "d1"});
    ASSERT_TRUE(r) << r.error();
    f.events->clear();
  }
};

// "err {"code":"INVALID_ARGUMENT","message":"..."}"
inline std::string invalid(const std::string& message) {
  return "err " + util::ordered_json{{"code", "INVALID_ARGUMENT"}, {"message", message}}.dump();
}
inline ::testing::AssertionResult starts_with(const std::string& text, const std::string& prefix) {
  if (text.starts_with(prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not start with \"" << prefix << "\"";
}

inline std::string failed(const std::string& code, const std::string& message) {
  return "err " + util::ordered_json{{"code", code}, {"message", message}}.dump();
}

}  // namespace velmora::commands::testing
