// The shell's call as its documentation wants it from a pool thread: COM on
// the thread, no asynchronous work left behind, no error box of its own.
#include "util/shell_open_win32.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "harness/apartment_win32.h"
#include "util/com_thread_win32.h"

namespace velmora::util {
namespace {

// What the double saw, and what it answers.
struct Seen {
  bool called = false;
  bool size_ok = false;
  ULONG mask = 0;
  std::wstring verb, file;
  std::optional<std::wstring> parameters;
  std::optional<APTTYPE> apartment;
};
Seen seen;
DWORD answer_error = 0;

BOOL WINAPI fake_shell_execute(SHELLEXECUTEINFOW* info) {
  seen.called = true;
  seen.size_ok = info->cbSize == sizeof(SHELLEXECUTEINFOW);
  seen.mask = info->fMask;
  seen.verb = info->lpVerb ? info->lpVerb : L"";
  seen.file = info->lpFile ? info->lpFile : L"";
  if (info->lpParameters) seen.parameters = info->lpParameters;
  seen.apartment = fakes::apartment();
  // The shell refuses a call made without COM, or one from a thread that may
  // end before its asynchronous work has.
  if (!seen.apartment || !(info->fMask & SEE_MASK_NOASYNC)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (answer_error != 0) {
    SetLastError(answer_error);
    return FALSE;
  }
  return TRUE;
}

TEST(ShellOpen, FromAPoolThreadWaitsForTheShellShowsNoBoxAndPassesItsErrorOn) {
  struct Case {
    const char* name;
    std::wstring parameters;
    DWORD error;
  } cases[] = {
      {"a link", L"", 0},
      {"an installer", L"/S", 0},
      {"a declined elevation prompt", L"/S", ERROR_CANCELLED},
      {"nothing handles it", L"", ERROR_NO_ASSOCIATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen = {};
    answer_error = c.error;
    unsigned long code = 1;
    std::thread([&] {
      ComOnThisThread com;
      ASSERT_TRUE(com.ok());
      code = shell_open(L"C:\\some where\\file", c.parameters, &fake_shell_execute);
    }).join();
    ASSERT_TRUE(seen.called);
    EXPECT_TRUE(seen.size_ok);
    EXPECT_EQ(seen.mask & (SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI), ULONG(SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
    EXPECT_EQ(seen.verb, L"open");
    EXPECT_EQ(seen.file, L"C:\\some where\\file");
    EXPECT_EQ(seen.parameters, c.parameters.empty() ? std::nullopt : std::optional<std::wstring>(c.parameters));
    EXPECT_EQ(code, c.error);
  }
}

BOOL WINAPI refuses_without_error(SHELLEXECUTEINFOW*) {
  SetLastError(0);
  return FALSE;
}

TEST(ShellOpen, ARefusalWithoutAnErrorCodeIsStillAFailure) {
  EXPECT_NE(shell_open(L"x", {}, &refuses_without_error), 0u);
}

}  // namespace
}  // namespace velmora::util
