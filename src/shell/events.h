#pragma once
// Delivers the core's events to the page, and keeps the tray in step.
#include <functional>
#include <memory>

#include "core/events.h"
#include "framework/app.h"

namespace velmora::shell {

// Refreshes the tray from a snapshot; runs on the main thread.
using TrayRefresh = std::function<void(framework::AppHandle&, const core::TrackerSnapshot&)>;

class AppEventSink : public core::EventSink {
 public:
  explicit AppEventSink(std::shared_ptr<framework::AppHandle> app, TrayRefresh refresh = {});
  void emit(core::UiEvent event) override;

 private:
  std::shared_ptr<framework::AppHandle> app_;
  TrayRefresh refresh_;
};

}  // namespace velmora::shell
