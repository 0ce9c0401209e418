#include <windows.h>
#include <shellapi.h>

#include <fstream>

#include "framework/updater_install.h"
#include "util/com_thread_win32.h"
#include "util/shell_open_win32.h"
#include "util/wide.h"

namespace velmora::framework::updater {

namespace {

// Runs the downloaded installer: written to its own new folder under the
// temporary folder, started through the shell with "/S".
class RunInstaller final : public Installer {
 public:
  RunInstaller(std::function<void()> before_exit, InstallerLaunch launch)
      : before_exit_(std::move(before_exit)), launch_(std::move(launch)) {}

  Result<void> install(const std::string& package) override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return util::Err{Error{ErrorKind::NoUnpackFolder, "no temporary folder"}};
    std::error_code ec;
    auto folder = std::filesystem::path(temp) / ("velmora-update-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
    if (!std::filesystem::create_directory(folder, ec)) {
      return util::Err{Error{ErrorKind::FileSystem, ec.message()}};
    }
    auto setup = folder / "velmora-setup.exe";
    {
      std::ofstream out(setup, std::ios::binary | std::ios::trunc);
      out.write(package.data(), static_cast<std::streamsize>(package.size()));
      out.close();
      if (!out) {
        std::filesystem::remove_all(folder, ec);
        return util::Err{Error{ErrorKind::FileSystem, "the installer could not be written"}};
      }
    }
    if (before_exit_) before_exit_();
    unsigned long code = 0;
    {
      // This runs on a pool thread, which has no COM of its own.
      util::ComOnThisThread com;
      code = com.ok() ? launch_(setup, L"/S") : static_cast<unsigned long>(com.result());
    }
    if (code != 0) {
      // Declined elevation (ERROR_CANCELLED) included: this program runs on.
      std::filesystem::remove_all(folder, ec);
      return util::Err{Error{ErrorKind::Installer, "the installer did not start: " + std::to_string(code)}};
    }
    // The installer replaces this program's files: the caller ends this process now.
    return {};
  }

 private:
  std::function<void()> before_exit_;
  InstallerLaunch launch_;
};

}  // namespace

unsigned long shell_launch(const std::filesystem::path& program, const std::wstring& parameters) {
  return util::shell_open(program.wstring(), parameters);
}

std::shared_ptr<Installer> run_installer(std::function<void()> before_exit, InstallerLaunch launch) {
  return std::make_shared<RunInstaller>(std::move(before_exit), std::move(launch));
}

std::shared_ptr<Installer> platform_installer(std::function<void()> before_exit) {
  return run_installer(std::move(before_exit), shell_launch);
}

util::Result<void, unsigned long> start_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(util::from_wide(program.wstring()));
  for (const auto& a : args) line += " " + quote_windows_argument(a);
  std::wstring command = util::to_wide(line);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return util::Err{static_cast<unsigned long>(GetLastError())};
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

// The before-exit clean-up ran in the install already.
std::function<void()> restart_after_install(std::weak_ptr<AppHandle> app, std::function<void()>) {
  return [app = std::move(app)] {
    auto live = app.lock();
    if (!live || !live->request_exit(0)) return;
    live.reset();
    // The main thread ends the process; the command never answers.
    for (;;) Sleep(INFINITE);
  };
}

std::filesystem::path running_program() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

std::vector<std::string> running_arguments() {
  int count = 0;
  std::vector<std::string> args;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(util::from_wide(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace velmora::framework::updater
