#include "program/second_instance.h"

#include "shell/window.h"

namespace velmora::program {

void SecondInstanceRelay::deliver(framework::single_instance::Launch launch) {
  std::shared_ptr<framework::AppHandle> app;
  {
    std::lock_guard lock(mutex_);
    app = app_.lock();
    if (!app) {
      waiting_.push_back(std::move(launch));
      return;
    }
  }
  post(app, std::move(launch));
}

void SecondInstanceRelay::attach(std::shared_ptr<framework::AppHandle> app) {
  std::vector<framework::single_instance::Launch> waiting;
  {
    std::lock_guard lock(mutex_);
    app_ = app;
    waiting.swap(waiting_);
  }
  for (auto& launch : waiting) post(app, std::move(launch));
}

void SecondInstanceRelay::post(const std::shared_ptr<framework::AppHandle>& app,
                               framework::single_instance::Launch launch) {
  std::weak_ptr<framework::AppHandle> weak = app;
  // Fails only once the run loop has ended: nothing is left to show then.
  (void)app->post_to_main([weak, launch = std::move(launch)]() mutable {
    if (auto app = weak.lock()) shell::on_second_instance(app, std::move(launch.args), launch.cwd);
  });
}

}  // namespace velmora::program
