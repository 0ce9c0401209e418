/*
 * Builds a core::Engine whose services are all fakes, each kept as a shared member so that a test
 * can still reach and steer a fake after the engine has taken it. The fixture is the engine-side
 * half that core_parts, QuitFixture and ToastFixture pass on to a Core.
 */
#pragma once
// An Engine built from fakes, for tests of the tracker and its callers.
#include <memory>

#include "core/engine.h"
#include "fakes/fakes.h"

namespace velmora::fakes {

struct EngineFixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeRandom> random = std::make_shared<FakeRandom>();
  std::shared_ptr<FakeInputCounter> input = std::make_shared<FakeInputCounter>();
  std::shared_ptr<FakeIdleSource> idle = std::make_shared<FakeIdleSource>();
  std::shared_ptr<FakeWindowSource> window = std::make_shared<FakeWindowSource>();
  std::shared_ptr<FakeScreenshotter> screenshots = std::make_shared<FakeScreenshotter>();
  std::shared_ptr<FakeCaptureQueue> queue = std::make_shared<FakeCaptureQueue>();
  std::shared_ptr<FakeUploader> uploads = std::make_shared<FakeUploader>();
  std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  // Declared after every fake: members are built in declaration order, so the fakes already exist
  // when the initializer list copies their pointers into the engine.
  std::shared_ptr<core::Engine> engine;

  // The version is moved into the engine's services; its default matches the one core_parts gives
  // the app context.
  explicit EngineFixture(std::string app_version = "2.0.4")
      : engine(std::make_shared<core::Engine>(core::Engine::Services{
            std::move(app_version), clock, random, input, idle, window, screenshots, queue, uploads, permissions,
            events})) {}
};

}  // namespace velmora::fakes
