/*
 * Implements the small fakes declared in fakes.h. Several of them record each call before checking
 * a scripted error, so failing calls still appear in their lists, while enqueue, emit_to and
 * post_to_main fail without recording anything. RecordingEventSink guards its events with a mutex
 * and wakes waiters on every emit. FakeAppHandle keeps posted tasks until the test runs them with
 * run_posted.
 */
#include "fakes/fakes.h"

#include <algorithm>

namespace velmora::fakes {

std::uint32_t FakeRandom::range(std::uint32_t min, std::uint32_t max) {
  calls.emplace_back(min, max);
  // With no values queued the minimum is returned. A queued value outside the range is clamped:
  // for range(1, 10), 50 yields 10 and 0 yields 1.
  if (values.empty()) return min;
  auto v = values.front();
  values.pop_front();
  return std::clamp(v, min, max);
}

util::Result<void, sensors::input::InputError> FakeInputCounter::start() {
  ++starts;
  // A failed start still counts but leaves active unchanged.
  if (start_error) return util::Err{*start_error};
  active = true;
  return {};
}

void FakeInputCounter::stop() {
  ++stops;
  active = false;
}

sensors::input::TakenCounts FakeInputCounter::take() {
  // Hands over the counts gathered so far and resets them, so each take reports only what arrived
  // since the last one.
  auto taken = counts;
  counts = {};
  return taken;
}

util::Result<capture::Renditions, capture::ScreenshotError> FakeScreenshotter::take(bool all_monitors, bool blur) {
  calls.emplace_back(all_monitors, blur);
  if (error) return util::Err{*error};
  // A successful take returns one-byte placeholder renditions and a single monitor.
  capture::Renditions r;
  r.original = {'o'};
  r.thumb = {'t'};
  r.tooltip = {'p'};
  r.monitor_count = 1;
  return r;
}

error::BridgeResult<core::CaptureRecord> FakeCaptureQueue::enqueue(queue::NewCapture c) {
  // The enqueue error is checked first, so a refused capture is neither stored nor counted.
  if (enqueue_error) return util::Err{*enqueue_error};
  core::CaptureRecord r;
  r.id = c.id;
  r.user_id = c.user_id;
  r.organisation_id = c.organisation_id;
  r.project_id = c.project_id;
  r.task_id = c.task_id;
  r.custom_task_name = c.custom_task_name;
  r.captured_at = c.captured_at;
  r.interval_minutes = c.interval_minutes;
  r.keyboard_count = c.keyboard_count;
  r.mouse_count = c.mouse_count;
  r.idle_seconds = c.idle_seconds;
  r.window_title = c.window_title;
  r.app_name = c.app_name;
  r.monitor_count = c.images.monitor_count;
  // The record mirrors the capture's fields, takes its monitor count from the images, and always
  // starts as pending.
  r.status = "pending";
  enqueued.push_back(std::move(c));
  enqueues.add();
  return r;
}

error::BridgeResult<core::QueueStatus> FakeCaptureQueue::queue_status(const std::string&) {
  core::QueueStatus s;
  // Counts every capture ever enqueued, whatever user id is asked for.
  s.pending = static_cast<std::uint32_t>(enqueued.size());
  return s;
}

error::BridgeResult<std::vector<core::CaptureRecord>> FakeCaptureQueue::recent_captures(
    const std::string&, const queue::RecentCapturesQuery&) {
  return std::vector<core::CaptureRecord>{};
}

error::BridgeResult<std::string> FakeCaptureQueue::capture_image(const std::string&, const std::string&) {
  return error::fail(error::ErrorCode::NotFound, "capture not in the queue");
}

error::BridgeResult<void> FakeCaptureQueue::checkpoint() {
  ++checkpoints;
  return {};
}

void FakeUploader::set_auth(std::optional<core::CoreAuth> auth) { auths.push_back(std::move(auth)); }

core::PermissionsReport FakePermissions::status() {
  ++status_calls;
  core::PermissionsReport r;
  r.platform = core::Platform::Linux;
  r.ready = ready;
  return r;
}

// Goes through status(), so a request also bumps status_calls.
error::BridgeResult<core::PermissionsReport> FakePermissions::request(core::PermissionKind) { return status(); }

error::BridgeResult<void> FakePermissions::open_settings(core::PermissionKind) { return {}; }

void RecordingEventSink::emit(core::UiEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notifies after the lock is released, so woken waiters can take the lock at once.
  cv_.notify_all();
}

std::size_t RecordingEventSink::wait_past(std::size_t seen) const {
  std::unique_lock lock(mutex_);
  // On the time-out the count is returned anyway, so callers must check that it is past seen.
  cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() > seen; });
  return events_.size();
}

std::vector<core::UiEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingEventSink::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.emplace_back(core::event_name(e));
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

framework::Status FakeWindow::act(const std::string& step) {
  calls.push_back(step);
  if (auto it = failures.find(step); it != failures.end()) return util::Err{it->second};
  return {};
}

std::shared_ptr<framework::Window> FakeAppHandle::window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

framework::Status FakeAppHandle::emit_to(std::string_view label, std::string_view event, const std::string& payload) {
  if (emit_error) return util::Err{*emit_error};
  emitted.push_back({std::string(label), std::string(event), payload});
  return {};
}

framework::Status FakeAppHandle::post_to_main(std::function<void()> task) {
  if (post_error) return util::Err{*post_error};
  posted.push_back(std::move(task));
  return {};
}

void FakeAppHandle::run_posted() {
  // Moves the queue out before running it, so tasks posted while these run stay queued for the
  // next call.
  auto tasks = std::move(posted);
  posted.clear();
  for (auto& t : tasks) t();
}

}  // namespace velmora::fakes
