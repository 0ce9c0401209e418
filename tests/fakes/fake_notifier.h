#pragma once
// A notification service that records what it was asked to show.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/notify.h"

namespace velmora::fakes {

class FakeNotifier : public shell::notify::Notifier {
 public:
  framework::Status show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(title, body);
    if (failure) return util::Err{*failure};
    return {};
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;  // title, body
  std::optional<std::string> failure;
};

}  // namespace velmora::fakes
