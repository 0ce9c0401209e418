// The Windows install for real under wine: a small installer program is
// offered, downloaded and verified, then started through the shell by the
// updater. The network is a fake (WinHTTP takes no test authority); the
// signature check, the files and the process start are the real ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "harness/apartment_win32.h"
#include "harness/minisign_signer.h"
#include "framework/updater.h"
#include "framework/updater_install.h"
#include "util/base64.h"
#include "util/com_thread_win32.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/wide.h"

namespace velmora::framework::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFeed = "https://updates.test/feed/{{target}}/{{arch}}/{{current_version}}";
constexpr const char* kPackageUrl = "https://updates.test/files/velmora-setup.exe";

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

fs::path stub_path() {
  std::string path = VELMORA_INSTALLER_STUB;  // the build tree's Unix path: drive Z: under wine
  if (path.starts_with("/")) path = "Z:" + path;
  return util::to_wide(path);
}

// Offers one release and serves its package in pieces.
class ServedRelease : public diag::HttpClient {
 public:
  ServedRelease(std::string package, std::string signature)
      : package_(std::move(package)), signature_(std::move(signature)) {}
  diag::HttpResult send(const diag::HttpRequest& request) override {
    diag::HttpResponse answer;
    answer.status = 200;
    if (request.url == fill_endpoint(kFeed, {"windows", "x86_64", "2.0.4", nullptr, nullptr})) {
      answer.body = util::json{{"version", "2.1.0"}, {"url", kPackageUrl}, {"signature", signature_}}.dump();
    } else if (request.url == kPackageUrl && request.on_body) {
      answer.headers.push_back({"Content-Length", std::to_string(package_.size())});
      for (std::size_t at = 0; at < package_.size(); at += 65536) {
        if (!request.on_body(answer, std::string_view(package_).substr(at, 65536))) {
          return util::Err{diag::TransportError{diag::TransportErrorKind::Other, "stopped"}};
        }
      }
    } else {
      answer.status = 404;
    }
    return answer;
  }

 private:
  std::string package_, signature_;
};

// TMP (where the installer is written) in a folder whose name has a space,
// put back afterwards.
struct TempFolder {
  explicit TempFolder(const fs::path& folder) : saved(variable(L"TMP")) {
    fs::create_directories(folder);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
  }
  ~TempFolder() { SetEnvironmentVariableW(L"TMP", saved.empty() ? nullptr : saved.c_str()); }
  std::wstring saved;
};

struct WindowsInstall : ::testing::Test {
  fakes::MinisignSigner signer;

  Updater updater(const std::string& package, std::function<void()> before_exit) {
    auto signature = util::base64_encode(signer.sign(package, "timestamp:1\tversion:2.1.0", true));
    Environment env{"windows", "x86_64", "2.0.4", std::make_shared<ServedRelease>(package, signature),
                    platform_installer(std::move(before_exit))};
    return Builder(Settings{{kFeed}, signer.pubkey_setting(), true}, env).build().value();
  }
};

TEST_F(WindowsInstall, StartsTheVerifiedInstallerWithQuotedArgumentsAfterPreparingToQuit) {
  const auto pid = std::to_wstring(GetCurrentProcessId());
  const fs::path out = fs::temp_directory_path() / (L"velmora installer " + pid) / "out.txt";
  fs::create_directories(out.parent_path());
  SetEnvironmentVariableW(L"VELMORA_INSTALLER_OUT", out.c_str());
  const std::wstring done_name = L"velmora-installer-done-" + pid;
  SetEnvironmentVariableW(L"VELMORA_INSTALLER_DONE", done_name.c_str());
  // The installer sets it once its file is written.
  std::unique_ptr<void, decltype(&CloseHandle)> done(CreateEventW(nullptr, TRUE, FALSE, done_name.c_str()),
                                                      &CloseHandle);
  ASSERT_TRUE(done) << GetLastError();
  TempFolder temp(out.parent_path() / "temp dir");
  auto package = util::read_file(stub_path());
  ASSERT_TRUE(package) << stub_path().string();
  auto u = updater(*package, [out] { (void)util::write_file_atomic(out.string() + ".prepared", "yes"); });

  // On a thread of its own, as the blocking pool runs it: the install returns
  // once the installer started, and leaves the process to its caller.
  std::thread([&] {
    auto release = u.check();
    ASSERT_TRUE(release && *release);
    auto downloaded = u.download(**release, nullptr, nullptr);
    ASSERT_TRUE(downloaded);
    auto installed = u.install(*downloaded);
    EXPECT_TRUE(installed) << installed.error().detail;
  }).join();

  // The limit only turns a hang into a failure.
  ASSERT_EQ(WaitForSingleObject(done.get(), 60'000), WAIT_OBJECT_0) << "the installer did not finish";
  auto text = util::read_file(out);
  ASSERT_TRUE(text) << "the installer did not run";
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text->substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << *text;
  const std::string& program = lines[1];
  EXPECT_NE(program.find("\\temp dir\\velmora-update-"), std::string::npos) << program;
  EXPECT_TRUE(program.ends_with("\\velmora-setup.exe")) << program;
  EXPECT_EQ(lines[2], "/S");
  EXPECT_EQ(lines[3], "prepared");
  EXPECT_EQ(util::read_file(program).value(), *package);

  std::error_code ec;
  fs::remove_all(out.parent_path(), ec);
  SetEnvironmentVariableW(L"VELMORA_INSTALLER_OUT", nullptr);
  SetEnvironmentVariableW(L"VELMORA_INSTALLER_DONE", nullptr);
}

// What the launch saw: the shell's call is made inside a single-threaded apartment.
struct RecordedLaunch {
  fs::path program;
  std::wstring parameters;
  std::optional<APTTYPE> apartment;
  bool prepared = false;
  bool file_there = false;
};

using fakes::apartment;

TEST(WindowsInstallerLaunch, GoesThroughTheShellWithSlashSInsideAnApartmentAndADeclinedPromptLeavesNothing) {
  const fs::path folder = fs::temp_directory_path() / ("velmora launch " + std::to_string(GetCurrentProcessId()));
  TempFolder temp(folder);
  struct Case {
    const char* name;
    unsigned long answer;
    bool ok;
  };
  const Case cases[] = {{"started", 0, true},
                        {"the user declined elevation", ERROR_CANCELLED, false},
                        {"no such file", ERROR_FILE_NOT_FOUND, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedLaunch seen;
    bool prepared = false;
    auto installer = run_installer([&] { prepared = true; },
                                   [&](const fs::path& program, const std::wstring& parameters) {
                                     seen = {program, parameters, apartment(), prepared, fs::exists(program)};
                                     return c.answer;
                                   });
    Result<void> installed;
    std::thread([&] { installed = installer->install("MZ package"); }).join();  // a fresh thread, as the pool's
    EXPECT_EQ(seen.parameters, L"/S");
    EXPECT_EQ(seen.program.filename(), "velmora-setup.exe");
    EXPECT_EQ(seen.apartment, APTTYPE_STA);
    EXPECT_TRUE(seen.prepared) << "the clean-up runs before the installer starts";
    EXPECT_TRUE(seen.file_there);
    if (c.ok) {
      EXPECT_TRUE(installed);
      EXPECT_TRUE(fs::exists(seen.program)) << "the installer's file stays for it";
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().kind, ErrorKind::Installer);
      EXPECT_EQ(installed.error().detail, "the installer did not start: " + std::to_string(c.answer));
      EXPECT_FALSE(fs::exists(seen.program.parent_path())) << "nothing is left behind";
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The real shell call, on a fresh thread as the pool's: its own error, not a
// success and not a code of ours.
TEST(WindowsInstallerLaunch, AMissingInstallerGivesTheSystemsErrorUnchanged) {
  const fs::path missing = fs::temp_directory_path() / ("velmora-missing-setup-" + std::to_string(GetCurrentProcessId()) + ".exe");
  ASSERT_FALSE(fs::exists(missing));
  unsigned long code = 0;
  std::thread([&] {
    util::ComOnThisThread com;
    ASSERT_TRUE(com.ok());
    code = shell_launch(missing, L"/S");
  }).join();
  EXPECT_EQ(code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
}

TEST_F(WindowsInstall, AnInstallerThatDoesNotStartIsAnErrorAndLeavesNothingBehind) {
  const fs::path folder = fs::temp_directory_path() / ("velmora no installer " + std::to_string(GetCurrentProcessId()));
  {
    TempFolder temp(folder);
    auto installer = platform_installer(nullptr);
    auto installed = installer->install("MZ but no program");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, ErrorKind::Installer);
  }
  EXPECT_TRUE(fs::is_empty(folder));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace velmora::framework::updater
