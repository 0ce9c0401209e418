// Cost of one command call: the frame alone (arguments decoded, a body that
// does nothing, the answer written) and a whole call through the dispatcher
// with its hop to the blocking pool.
// Run: build/linux-release/bench/velmora_bench_commands
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "commands/acl.h"
#include "commands/arguments.h"
#include "commands/dispatcher.h"
#include "commands/frame.h"
#include "core/core.h"
#include "core/snapshot.h"
#include "harness/engine_fixture.h"
#include "util/json.h"

namespace velmora::commands {
namespace {

// Fills every field the snapshot's JSON carries, so each iteration serialises the same content;
// next_capture_at is 300,000 ms after started_at, which is five minutes.
core::TrackerSnapshot sample_snapshot() {
  core::TrackerSnapshot s;
  s.status = core::TrackerStatus::Tracking;
  s.target = core::TrackingTarget{"project-0001", "Website redesign", "task-0042", std::nullopt, "Header layout"};
  s.started_at = 1'700'000'000'000;
  s.next_capture_at = 1'700'000'300'000;
  return s;
}

// The patch sets ten keys, with a nested selection that holds a null, and a consents map, so
// decoding walks objects, strings, numbers, booleans and null.
const char* const kPatch =
    R"({"patch":{"rememberMe":true,"loginAutomatically":false,"startOnLogin":true,"minimizeToTray":true,)"
    R"("hideCaptureNotifications":false,"taskReminderMinutes":15,"lastEmail":"someone@example.com",)"
    R"("lastSelection":{"userId":"u1","organisationId":"o1","projectId":"p1","projectName":"Website redesign",)"
    R"("taskId":"t1","customTaskName":null,"taskLabel":"Header layout"},)"
    R"("consents":{"u1:o1":{"version":"2024-01","acceptedAt":"2024-01-05T10:00:00Z"}},"permissionsOnboarded":true}})";

void FrameTrackerSnapshot(benchmark::State& state) {
  const auto snapshot = sample_snapshot();
  // The command takes no arguments and its body only serialises the snapshot, so what is timed is
  // the frame around it: decoding the empty "{}" arguments and writing the answer.
  const auto command = make_command("tracker_snapshot", [&](const Context&) -> Outcome {
    return error::BridgeResult<util::ordered_json>(to_json(snapshot));
  });
  const Context context;
  for (auto _ : state) {
    // The reply is kept alive through DoNotOptimize so the compiler cannot drop the work that
    // builds it.
    auto reply = run_command(command, context, "{}");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(FrameTrackerSnapshot);

void FramePreferencesUpdate10Keys(benchmark::State& state) {
  // The body has one argument, named "patch" and decoded by preferences_patch, so each call
  // decodes kKatch's ten keys before the body runs.
  const auto command = make_command(
      "preferences_update",
      [](const Context&, const state::preferences::PreferencesPatch& patch) -> Outcome {
        core::DesktopPreferences prefs;
        // Keys the patch leaves out fall back: remember_me to true, last_email and last_selection
        // to nullopt, and consents to the default value of a fresh DesktopPreferences.
        prefs.remember_me = patch.remember_me.value_or(true);
        prefs.last_email = patch.last_email.value_or(std::nullopt);
        prefs.last_selection = patch.last_selection.value_or(std::nullopt);
        prefs.consents = patch.consents.value_or(prefs.consents);
        return error::BridgeResult<util::ordered_json>(to_json(prefs));
      },
      arg("patch", preferences_patch));
  const Context context;
  for (auto _ : state) {
    auto reply = run_command(command, context, kPatch);
    // A reply that is missing or not ok marks the benchmark as failed, so a patch that stops
    // decoding cannot look like a fast run.
    if (!reply || !reply->ok) state.SkipWithError("the patch did not decode");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(FramePreferencesUpdate10Keys);

// The real tracker_snapshot through the dispatcher: permission check, name,
// blocking pool, answer; the caller waits for the answer like the framework's reply.
void DispatchTrackerSnapshot(benchmark::State& state) {
  // The core is built from the fixture's engine alone, and the services' core factory hands the
  // dispatcher that same shared instance on each call.
  fakes::EngineFixture f;
  core::Core::Parts parts;
  parts.engine = f.engine;
  auto core = std::make_shared<core::Core>(std::move(parts));
  Dispatcher::Services services;
  services.core = [core] { return core; };
  Dispatcher dispatcher(std::move(services));
  // The caller is named main and carries acl::kAppOrigin as its origin, the value the dispatcher's
  // permission check is given.
  const framework::Caller main{"main", std::string(acl::kAppOrigin)};

  // The reply callback runs on another thread, so a mutex and a condition variable hand the answer
  // back to this one.
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  for (auto _ : state) {
    // The flag is reset before each invoke; the wait's predicate then covers both a reply that
    // lands before the wait begins and a spurious wake-up.
    answered = false;
    dispatcher.invoke("tracker_snapshot", "{}", main, [&](framework::InvokeReply) {
      std::lock_guard lock(mutex);
      answered = true;
      cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answered; });
  }
}
// The work happens on other threads, so wall-clock time is reported; the main thread's CPU time
// would leave out the pool's work.
BENCHMARK(DispatchTrackerSnapshot)->UseRealTime();

}  // namespace
}  // namespace velmora::commands

BENCHMARK_MAIN();
