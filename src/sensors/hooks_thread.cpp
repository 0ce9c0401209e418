#include "sensors/hooks_thread.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "diag/log.h"

namespace velmora::sensors::input {
namespace {

// What the installer and the hooks thread share; it outlives whichever
// of them lets go last.
struct Handoff {
  std::mutex mutex;
  std::condition_variable cv;
  bool reported = false;
  bool abandoned = false;  // the installer stopped waiting for a report
  bool ended = false;      // the body has returned
  std::function<void()> quit;
  std::optional<InputError> error;
};

class HandoffReport : public HooksReport {
 public:
  explicit HandoffReport(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}

  bool ready(std::function<void()> quit) override {
    return send([&] { h_->quit = std::move(quit); });
  }
  void failed(InputError error) override {
    send([&] { h_->error = std::move(error); });
  }

 private:
  template <class F>
  bool send(F fill) {
    {
      std::lock_guard lock(h_->mutex);
      if (h_->reported || h_->abandoned) return false;
      h_->reported = true;
      fill();
    }
    h_->cv.notify_all();
    return true;
  }

  std::shared_ptr<Handoff> h_;
};

class ThreadHooks : public InputHooks {
 public:
  ThreadHooks(std::shared_ptr<Handoff> h, std::thread thread, std::chrono::milliseconds stop_bound)
      : h_(std::move(h)), thread_(std::move(thread)), stop_bound_(stop_bound) {}
  ~ThreadHooks() override { stop(); }

  bool is_running() const override {
    std::lock_guard lock(h_->mutex);
    return !h_->ended;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    std::function<void()> quit;
    {
      std::lock_guard lock(h_->mutex);
      quit = h_->quit;
    }
    if (quit) quit();
    bool ended;
    {
      std::unique_lock lock(h_->mutex);
      ended = h_->cv.wait_for(lock, stop_bound_, [this] { return h_->ended; });
    }
    if (ended) {
      thread_.join();
    } else {
      // It owns nothing of ours: let it finish whenever the display lets it.
      diag::warn(kLogTarget, "the input thread did not end in time");
      thread_.detach();
    }
  }

 private:
  std::shared_ptr<Handoff> h_;
  std::thread thread_;
  std::chrono::milliseconds stop_bound_;
};

}  // namespace

util::Result<std::unique_ptr<InputHooks>, InputError> run_hooks_thread(HooksBody body, HooksTimings timings) {
  auto h = std::make_shared<Handoff>();
  std::thread thread;
  try {
    thread = std::thread([body = std::move(body), h]() mutable {
      {
        HandoffReport report(h);
        try {
          body(report);
        } catch (...) {
          // An exception must not cross the thread; the installer sees a missing report.
        }
      }
      {
        std::lock_guard lock(h->mutex);
        h->ended = true;
      }
      h->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return util::Err{InputError::failed("could not start the input thread")};
  }

  std::unique_lock lock(h->mutex);
  if (!h->cv.wait_for(lock, timings.start, [&] { return h->reported || h->ended; })) {
    h->abandoned = true;  // a later ready() answers false and the body ends by itself
    lock.unlock();
    thread.detach();
    return util::Err{InputError::failed("the input thread did not start in time")};
  }
  if (!h->reported || h->error) {
    auto error = h->error ? std::move(*h->error)
                          : InputError::failed("the input thread ended before the hooks were ready");
    lock.unlock();
    thread.join();
    return util::Err{std::move(error)};
  }
  lock.unlock();
  return std::unique_ptr<InputHooks>(std::make_unique<ThreadHooks>(h, std::move(thread), timings.stop));
}

}  // namespace velmora::sensors::input
