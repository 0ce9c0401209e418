#include "sensors/hooks_thread.h"

#include <atomic>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora::sensors::input {
namespace {

struct Outcome {
  std::function<void()> quit;  // set when ready
  std::optional<InputError> error;
};

class PromiseReport : public HooksReport {
 public:
  std::future<Outcome> future() { return promise_.get_future(); }

  bool ready(std::function<void()> quit) override { return send(Outcome{std::move(quit), std::nullopt}); }
  void failed(InputError error) override { send(Outcome{{}, std::move(error)}); }

 private:
  bool send(Outcome outcome) {
    if (sent_) return false;
    sent_ = true;
    try {
      promise_.set_value(std::move(outcome));
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }

  std::promise<Outcome> promise_;
  bool sent_ = false;
};

class ThreadHooks : public InputHooks {
 public:
  ThreadHooks(std::shared_ptr<std::atomic<bool>> running, std::thread thread, std::function<void()> quit)
      : running_(std::move(running)), thread_(std::move(thread)), quit_(std::move(quit)) {}
  ~ThreadHooks() override { stop(); }

  bool is_running() const override { return running_->load(); }

  void stop() override {
    if (!thread_.joinable()) return;
    quit_();
    thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
  std::thread thread_;
  std::function<void()> quit_;
};

}  // namespace

util::Result<std::unique_ptr<InputHooks>, InputError> run_hooks_thread(HooksBody body) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto report = std::make_unique<PromiseReport>();
  auto future = report->future();
  std::thread thread;
  try {
    // The thread alone owns the report, so its end without one breaks the promise.
    thread = std::thread([body = std::move(body), report = std::move(report), running]() mutable {
      try {
        body(*report);
      } catch (...) {
        // An exception must not cross the thread; the installer sees a missing report.
      }
      report.reset();
      running->store(false);
    });
  } catch (const std::system_error&) {
    return util::Err{InputError::failed("could not start the input thread")};
  }

  Outcome outcome;
  try {
    outcome = future.get();
  } catch (const std::future_error&) {
    thread.join();
    return util::Err{InputError::failed("the input thread ended before the hooks were ready")};
  }
  if (outcome.error) {
    thread.join();
    return util::Err{std::move(*outcome.error)};
  }
  return std::unique_ptr<InputHooks>(
      std::make_unique<ThreadHooks>(std::move(running), std::move(thread), std::move(outcome.quit)));
}

}  // namespace velmora::sensors::input
