#include "util/com_thread_win32.h"

#include <windows.h>
#include <objbase.h>

namespace velmora::util {

ComOnThisThread::ComOnThisThread()
    : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)),
      // RPC_E_CHANGED_MODE: the thread is in the multithreaded apartment
      // already, which serves the call as well and must not be left here.
      ok_(SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE),
      owned_(SUCCEEDED(result_)),
      thread_(GetCurrentThreadId()) {}

// Every successful CoInitializeEx (S_FALSE too) is matched by one
// CoUninitialize, on the thread that made it.
ComOnThisThread::~ComOnThisThread() {
  if (owned_ && GetCurrentThreadId() == thread_) CoUninitialize();
}

}  // namespace velmora::util
