// The shell wants COM on the thread that calls ShellExecuteW; open_external
// runs on a pool thread, which has none of its own.
#include "state/external_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "harness/apartment_win32.h"
#include "util/com_thread_win32.h"

namespace velmora::state::external {
namespace {

using fakes::apartment;

TEST(ShellOpener, CallsTheShellInsideASingleThreadedApartmentAndLeavesNoneBehind) {
  std::optional<APTTYPE> during;
  std::wstring url;
  unsigned long answer = 0;
  auto opener = shell_opener([&](const std::wstring& u) {
    during = apartment();
    url = u;
    return answer;
  });
  std::thread([&] {
    // A fresh thread, as the pool's (at most in the process's implicit MTA).
    ASSERT_NE(apartment(), APTTYPE_STA);
    EXPECT_TRUE(opener->open("https://app.velmora.example/h\u00e9lp").ok());
    EXPECT_EQ(during, APTTYPE_STA);
    EXPECT_EQ(url, L"https://app.velmora.example/h\u00e9lp");
    EXPECT_NE(apartment(), APTTYPE_STA) << "COM is left as it was found";

    answer = ERROR_NO_ASSOCIATION;
    auto refused = opener->open("https://app.velmora.example/");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "could not open the default browser");
  }).join();
}

// The real shell, from a fresh thread as the pool's: a link nothing handles is
// an error answered at once, with no box of the shell's own left waiting.
TEST(ShellOpener, ALinkNothingOpensIsAnErrorWithoutABox) {
  auto opener = system_opener(std::chrono::seconds(5));
  std::thread([&] {
    auto refused = opener->open("velmora-nothing-handles-this:page");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "could not open the default browser");
    EXPECT_NE(apartment(), APTTYPE_STA) << "COM is left as it was found";
  }).join();
}

// A thread already in the multithreaded apartment keeps it.
TEST(ComOnThisThread, KeepsTheApartmentAThreadAlreadyHas) {
  std::thread([] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
      util::ComOnThisThread com;
      EXPECT_TRUE(com.ok());
      EXPECT_EQ(com.result(), RPC_E_CHANGED_MODE);
      EXPECT_EQ(apartment(), APTTYPE_MTA);
    }
    EXPECT_EQ(apartment(), APTTYPE_MTA);
    CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace velmora::state::external
