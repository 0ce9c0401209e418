#include <windows.h>

#include "util/thread_name.h"
#include "util/wide.h"

namespace velmora::util {

// SetThreadDescription is not in every SDK's headers; it only names the thread.
void name_this_thread(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(GetCurrentThread(), to_wide(name).c_str());
}

}  // namespace velmora::util
