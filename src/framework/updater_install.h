#pragma once
// How a verified update reaches the disk, per platform.
//
// Linux: the package is the program's executable itself; it replaces the
// installed file atomically and the program restarts by executing it.
// Windows: the package is an installer program; after the before-exit
// clean-up it is started (no shell) and this process ends, leaving the
// installer to replace the files and start the program again.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/updater.h"

namespace velmora::framework::updater {

// The installer of this platform for the running program.
std::shared_ptr<Installer> platform_installer(std::function<void()> before_exit);

// The updater's view of this platform: target, architecture, installer.
Environment platform_environment(std::shared_ptr<diag::HttpClient> http, std::string current_version,
                                 std::function<void()> before_exit);

// Linux: writes the package beside `program`, syncs it and renames it over.
class ReplaceProgramInstaller final : public Installer {
 public:
  explicit ReplaceProgramInstaller(std::filesystem::path program) : program_(std::move(program)) {}
  Result<void> install(const std::string& package) override;

 private:
  std::filesystem::path program_;
};

// Runs `program` with `args` in place of this process (after `before_exit`);
// returns only when that failed.
void restart(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::function<void()>& before_exit);

// The restart of the running program, its path and arguments taken now:
// once the update replaced the file, the running one's path names a deleted file.
std::function<void()> restart_running_program(std::function<void()> before_exit);

// The path of the running program and its arguments (without the program).
std::filesystem::path running_program();
std::vector<std::string> running_arguments();

// One argument quoted for a Windows command line, so that the program's
// argument parser gives it back unchanged.
std::string quote_windows_argument(std::string_view arg);

#if defined(_WIN32)
// Starts `program` with `args` (no shell, not waited for); the system's error
// code when it did not start.
util::Result<void, unsigned long> start_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);
#endif

}  // namespace velmora::framework::updater
