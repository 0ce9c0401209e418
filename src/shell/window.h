#pragma once
// The main window as the event channel's callers need it.
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "framework/app.h"

namespace velmora::shell {

inline constexpr std::string_view kMainWindow = "main";

// Shows, unminimises and focuses the main window.
error::BridgeResult<void> show_main_window(framework::AppHandle& app);

// Hides the main window; its page keeps running.
error::BridgeResult<void> hide_main_window(framework::AppHandle& app);

// A second launch was handed over: bring the window up and tell the page.
void on_second_instance(const std::shared_ptr<framework::AppHandle>& app, std::vector<std::string> args,
                        const std::string& working_folder);

}  // namespace velmora::shell
