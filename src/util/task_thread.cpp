#include "util/task_thread.h"

namespace velmora::util {

TaskThread::TaskThread(std::function<void()> body, std::function<void()> request_stop)
    : request_stop_(std::move(request_stop)), thread_(std::move(body)) {}

TaskThread& TaskThread::operator=(TaskThread&& other) noexcept {
  if (this != &other) {
    stop();
    request_stop_ = std::move(other.request_stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

TaskThread::~TaskThread() { stop(); }

void TaskThread::stop() {
  if (!thread_.joinable()) return;
  if (request_stop_) request_stop_();
  thread_.join();
}

}  // namespace velmora::util
