#pragma once
// Opens a file or an address as Explorer would (ShellExecuteExW, verb
// "open"). For any thread: the call waits for the shell's own work before it
// returns (the shell's documented rule for callers without a message loop
// of their own) and shows no error box; the caller reports failures. COM
// must be on the calling thread (util::ComOnThisThread).
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace velmora::util {

using ShellExecuteCall = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);

// 0, or the system's error code (ERROR_CANCELLED: the user declined an
// elevation prompt; ERROR_FILE_NOT_FOUND; ERROR_NO_ASSOCIATION ...).
// `call` replaces the shell's function in tests.
unsigned long shell_open(const std::wstring& file, const std::wstring& parameters = {},
                         ShellExecuteCall call = &ShellExecuteExW);

}  // namespace velmora::util
