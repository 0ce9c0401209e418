#pragma once
// How a verified update reaches the disk, per platform.
//
// Linux: the package is the program's executable itself; it replaces the
// installed file atomically and the program restarts by executing it.
// Windows: the package is an installer program; after the before-exit
// clean-up the shell starts it (so that it may ask for elevation) and the
// install returns; the caller then ends this process by its normal exit,
// leaving the installer to replace the files and start the program again.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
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

// What follows a successful install; returns only when it failed. Linux:
// the new program runs in place of this process (after `before_exit`).
// Windows: the installer starts the new program itself, so this process only
// ends, through the run loop's exit as a quit does (never from the calling
// pool thread, whose exit would run static destructors under the running
// threads); the call then waits for the end.
std::function<void()> restart_after_install(std::weak_ptr<AppHandle> app, std::function<void()> before_exit);

#if !defined(_WIN32)
// Runs `program` with `args` in place of this process (after `before_exit`);
// returns only when that failed.
void restart(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::function<void()>& before_exit);

// The restart of the running program, its path and arguments taken now:
// once the update replaced the file, the running one's path names a deleted file.
std::function<void()> restart_running_program(std::function<void()> before_exit);
#endif

// The path of the running program and its arguments (without the program).
std::filesystem::path running_program();
std::vector<std::string> running_arguments();

// One argument quoted for a Windows command line, so that the program's
// argument parser gives it back unchanged.
std::string quote_windows_argument(std::string_view arg);

#if defined(_WIN32)
// Starts `program` with `parameters` as the shell does (ShellExecuteExW, verb
// "open"): an installer whose manifest asks for elevation raises the prompt,
// which CreateProcessW cannot. Not waited for; COM must be on the calling
// thread. 0, or the system's error code (ERROR_CANCELLED: the user declined).
using InstallerLaunch =
    std::function<unsigned long(const std::filesystem::path& program, const std::wstring& parameters)>;
unsigned long shell_launch(const std::filesystem::path& program, const std::wstring& parameters);

// The Windows installer with its launch replaceable; platform_installer uses shell_launch.
std::shared_ptr<Installer> run_installer(std::function<void()> before_exit, InstallerLaunch launch);

// Starts `program` with `args` (no shell, not waited for); the system's error
// code when it did not start.
util::Result<void, unsigned long> start_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);
#endif

}  // namespace velmora::framework::updater
