// A running instance that a second start cannot reach: the second start must
// end, not run on as a second agent. Windows refuses such a start where wine
// would let it through unless the test builds the refusal itself.
#include "framework/single_instance.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>
#include <string>

#include "util/wide.h"

namespace velmora::framework::single_instance {
namespace {

std::string unique_identifier() {
  std::random_device rd;
  return "com.velmora.test." + std::to_string(rd()) + std::to_string(rd());
}

std::wstring mutex_name(const std::string& id) { return L"Local\\velmora-instance-" + util::to_wide(id); }

// The instance's mutex as an elevated instance leaves it: nobody else may open it.
HANDLE refusing_mutex(const std::string& id) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, mutex_name(id).c_str());
  LocalFree(descriptor);
  return mutex;
}

TEST(SingleInstanceWin32, AMutexThatRefusesThisUserMeansAnUnreachableInstance) {
  const auto id = unique_identifier();
  HANDLE held = refusing_mutex(id);
  ASSERT_TRUE(held) << GetLastError();
  auto outcome = start(id, Launch{{"second"}, "C:\\"}, [](Launch) { ADD_FAILURE() << "no listener"; });
  EXPECT_TRUE(outcome.unreachable);
  EXPECT_FALSE(outcome.handed_over);
  EXPECT_FALSE(outcome.guard);
  // The failing call's own code, not one read later or on another thread.
  EXPECT_EQ(outcome.error.rfind("CreateMutexW failed: 5;", 0), 0u) << outcome.error;
  CloseHandle(held);
}

// A window of the instance's class and title that refuses every start.
LRESULT CALLBACK refuse(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COPYDATA) return FALSE;
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, msg, wparam, lparam);
}

TEST(SingleInstanceWin32, AnInstanceThatRefusesTheStartIsUnreachable) {
  const auto id = unique_identifier();
  HANDLE held = CreateMutexW(nullptr, FALSE, mutex_name(id).c_str());
  ASSERT_TRUE(held);
  // On a thread of its own, as the instance's listener: its end posts WM_QUIT there.
  std::promise<HWND> created;
  std::thread listener([&] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = refuse;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraSingleInstance";
    // A guard's class, registered before, refuses as well: no guard is behind
    // this window. One registered here goes again, or later guards would refuse.
    const bool ours = RegisterClassExW(&wc) != 0;
    HWND window = CreateWindowExW(0, wc.lpszClassName, util::to_wide(id).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, wc.hInstance, nullptr);
    created.set_value(window);
    if (window) {
      for (MSG msg; GetMessageW(&msg, nullptr, 0, 0) > 0;) DispatchMessageW(&msg);
    }
    if (ours) UnregisterClassW(wc.lpszClassName, wc.hInstance);
  });
  HWND window = created.get_future().get();
  if (!window) {
    listener.join();
    FAIL() << "no window";
  }
  auto outcome = start(id, Launch{{"second"}, "C:\\"}, nullptr);
  EXPECT_TRUE(outcome.unreachable);
  EXPECT_FALSE(outcome.handed_over);
  EXPECT_FALSE(outcome.guard);
  EXPECT_EQ(outcome.error, "the running instance refused the start");
  PostMessageW(window, WM_CLOSE, 0, 0);
  listener.join();
  CloseHandle(held);
}

}  // namespace
}  // namespace velmora::framework::single_instance
