#pragma once
// A long-lived background thread that is always stopped and joined: nothing
// outlives its owner, so neither a test nor a quit leaves a loop running.
#include <functional>
#include <thread>

namespace velmora::util {

class TaskThread {
 public:
  TaskThread() = default;
  // Runs body on a new thread; request_stop must make body return soon.
  TaskThread(std::function<void()> body, std::function<void()> request_stop);
  TaskThread(TaskThread&& other) noexcept = default;
  TaskThread& operator=(TaskThread&& other) noexcept;
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  ~TaskThread();

  // Asks the body to stop and waits for it; does nothing the second time.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::function<void()> request_stop_;
  std::thread thread_;
};

}  // namespace velmora::util
