#pragma once
// Renaming a new file over an old one on Windows, through a brief lock.
#include <filesystem>
#include <functional>

namespace velmora::util {

// The pauses between the attempts: about a second in all.
inline constexpr unsigned long kReplacePausesMs[] = {20, 40, 80, 160, 300, 400};

// MoveFileExW(from, to, replace existing, write through). Antivirus, backup
// and sync tools hold a file they just saw for a moment, and the rename then
// fails with access denied or a sharing violation: those two are tried again
// after each of kReplacePausesMs, any other error at once counts. Returns 0
// or the system's error code. `pause` waits that long (Sleep when empty).
unsigned long replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::function<void(unsigned long ms)>& pause = nullptr);

}  // namespace velmora::util
