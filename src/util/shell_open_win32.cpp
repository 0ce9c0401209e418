#include "util/shell_open_win32.h"

namespace velmora::util {

unsigned long shell_open(const std::wstring& file, const std::wstring& parameters, ShellExecuteCall call) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // A pool thread may end right after the call: without NOASYNC the shell
  // could still be working on it from this thread.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (call(&info)) return 0;
  const DWORD error = GetLastError();
  // A refusal that set no error still must not read as success.
  return error != 0 ? error : static_cast<unsigned long>(ERROR_GEN_FAILURE);
}

}  // namespace velmora::util
