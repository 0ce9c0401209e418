#include "util/replace_file_win32.h"

#include <windows.h>

namespace velmora::util {

unsigned long replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::function<void(unsigned long ms)>& pause) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD code = GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!held || attempt == std::size(kReplacePausesMs)) return code;
    if (pause) {
      pause(kReplacePausesMs[attempt]);
    } else {
      Sleep(kReplacePausesMs[attempt]);
    }
  }
}

}  // namespace velmora::util
