#pragma once
// Hands a second launch to the running instance's main thread. A launch that
// arrives before the application exists waits for it.
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.h"
#include "framework/single_instance.h"

namespace velmora::program {

class SecondInstanceRelay {
 public:
  // From the single-instance listener's thread.
  void deliver(framework::single_instance::Launch launch);
  // Once the application exists; delivers what waited.
  void attach(std::shared_ptr<framework::AppHandle> app);

 private:
  void post(const std::shared_ptr<framework::AppHandle>& app, framework::single_instance::Launch launch);

  std::mutex mutex_;
  std::weak_ptr<framework::AppHandle> app_;
  std::vector<framework::single_instance::Launch> waiting_;
};

}  // namespace velmora::program
