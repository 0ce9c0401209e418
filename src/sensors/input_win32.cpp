// Low-level keyboard and mouse hooks on a thread of their own. The system
// calls the hooks on that thread while it waits for messages, so the thread
// only pumps; the hook procedure does one atomic add.
#include <windows.h>

#include "sensors/hooks_thread.h"
#include "util/thread_name.h"

namespace velmora::sensors::windows {
namespace {

using input::HooksReport;
using input::InputError;

LRESULT CALLBACK input_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    if (auto* counts = input::active_counts()) count_input_message(static_cast<std::uint64_t>(wparam), *counts);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void hooks_body(HooksReport& report, const std::shared_ptr<input::InputCounts>& counts) {
  util::name_this_thread(input::kHooksThreadName);
  if (auto claimed = input::claim_active_counts(counts.get()); !claimed) {
    report.failed(std::move(claimed).error());
    return;
  }
  DWORD thread_id = GetCurrentThreadId();
  // Gives the thread its message queue before anyone posts WM_QUIT to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

  HINSTANCE module = GetModuleHandleW(nullptr);
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, input_hook_proc, module, 0);
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, input_hook_proc, module, 0);
  if (!keyboard || !mouse) {
    if (keyboard) UnhookWindowsHookEx(keyboard);
    if (mouse) UnhookWindowsHookEx(mouse);
    input::release_active_counts(counts.get());
    report.failed(InputError::failed("could not install the input hooks"));
    return;
  }

  if (report.ready([thread_id] { PostThreadMessageW(thread_id, WM_QUIT, 0, 0); })) {
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
  }
  UnhookWindowsHookEx(keyboard);
  UnhookWindowsHookEx(mouse);
  input::release_active_counts(counts.get());
}

}  // namespace

// Stopping the returned hooks posts WM_QUIT to the thread and waits for it.
util::Result<std::unique_ptr<input::InputHooks>, InputError> start_input_hooks(
    std::shared_ptr<input::InputCounts> counts) {
  return input::run_hooks_thread([counts](HooksReport& report) { hooks_body(report, counts); });
}

namespace {

class Win32HooksInstaller : public input::HooksInstaller {
 public:
  util::Result<std::unique_ptr<input::InputHooks>, InputError> install(
      std::shared_ptr<input::InputCounts> counts) override {
    return start_input_hooks(std::move(counts));
  }
};

}  // namespace
}  // namespace velmora::sensors::windows

namespace velmora::sensors::input {

std::unique_ptr<HooksInstaller> platform_hooks_installer() {
  return std::make_unique<windows::Win32HooksInstaller>();
}

}  // namespace velmora::sensors::input
