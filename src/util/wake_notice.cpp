#include "util/wake_notice.h"

namespace velmora::util {

void WakeNotice::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool WakeNotice::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool woken = cv_.wait_for(lock, timeout, [this] { return permit_ || closed_; });
  bool taken = permit_;
  permit_ = false;
  return woken && taken;
}

void WakeNotice::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return permit_ || closed_; });
  permit_ = false;
}

void WakeNotice::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool WakeNotice::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace velmora::util
