// The agent as a user starts it on Windows, each run with its roaming and
// local application-data folders moved to a throw-away folder (the per-user
// shell-folder settings the known-folder lookup reads).
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/updater_install.h"
#include "program/garbage_queue.h"
#include "util/wide.h"

namespace velmora::program::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kStarted = "app started";
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A per-user shell folder pointed elsewhere until destroyed.
class ShellFolder {
 public:
  ShellFolder(const wchar_t* name, const fs::path& to) : name_(name) {
    RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
    DWORD size = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      RegQueryValueExW(key_, name, nullptr, &type_, old_.data(), &size);
    }
    const std::wstring path = to.wstring();
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  }
  ~ShellFolder() {
    if (old_.empty()) RegDeleteValueW(key_, name_);
    else RegSetValueExW(key_, name_, 0, type_, old_.data(), static_cast<DWORD>(old_.size()));
    RegCloseKey(key_);
  }
  ShellFolder(const ShellFolder&) = delete;
  ShellFolder& operator=(const ShellFolder&) = delete;

 private:
  const wchar_t* name_;
  HKEY key_ = nullptr;
  DWORD type_ = REG_SZ;
  std::vector<BYTE> old_;
};

// The agent as a child process, its output (stdout and stderr) read by a thread of its own.
class Agent {
 public:
  Agent(const std::vector<std::string>& args, const std::map<std::wstring, std::wstring>& env) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + framework::updater::quote_windows_argument(a);
    std::wstring command = util::to_wide(line);

    std::map<std::wstring, std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        std::wstring_view entry(e);
        const auto eq = entry.find(L'=', 1);
        if (eq != std::wstring_view::npos) vars[std::wstring(entry.substr(0, eq))] = std::wstring(entry.substr(eq + 1));
      }
      FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : env) vars[name] = value;
    std::wstring block;
    for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&out_, &write, &inherit, 0)) std::abort();
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    const std::wstring program = util::to_wide(args.front());
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &si, &pi)) {
      std::abort();
    }
    CloseHandle(write);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    reader_ = std::thread([this] { read_all(); });
  }
  ~Agent() {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 255);
    reader_.join();
    CloseHandle(out_);
    CloseHandle(process_);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  DWORD pid() const { return pid_; }

  // Until its run loop waits for input: messages sent earlier would be
  // handled inside set-up, wherever it happens to pump.
  bool wait_idle() const { return WaitForInputIdle(process_, 60'000) == 0; }

  bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + limit,
                               [&] { return output_.find(text) != std::string::npos || ended_; }) &&
           output_.find(text) != std::string::npos;
  }

  // Its exit code once it ended and its output was read, none past `limit`.
  std::optional<DWORD> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count() * 1000)) != WAIT_OBJECT_0) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return ended_; })) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  int count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
    return n;
  }

 private:
  void read_all() {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(out_, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mutex_);
      output_.append(buf, n);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  DWORD pid_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

// A top-level window of the process with that class (and visible, if asked).
HWND window_of(DWORD pid, std::wstring_view class_name, bool visible_only) {
  struct Search {
    DWORD pid;
    std::wstring_view class_name;
    bool visible_only;
    HWND found = nullptr;
  } search{pid, class_name, visible_only};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (owner != s->pid || std::wstring_view(name) != s->class_name) return TRUE;
        if (s->visible_only && !IsWindowVisible(hwnd)) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The agent's main window.
HWND main_window(DWORD pid) { return window_of(pid, L"VelmoraMainWindow", false); }

// The box the program shows when it cannot start.
HWND message_box(DWORD pid) { return window_of(pid, L"#32770", true); }

// A window's text and its children's, one after another.
std::string texts_of(HWND window) {
  std::string out;
  auto add = [&out](HWND hwnd) {
    wchar_t text[1024] = {};
    GetWindowTextW(hwnd, text, 1024);
    out += util::from_wide(text) + "\n";
  };
  add(window);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        (*reinterpret_cast<decltype(add)*>(param))(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&add));
  return out;
}

// A build path as this process names it (the build tree is a Unix path under wine).
std::string windows_path(std::string path) {
  if (path.starts_with("/")) {
    path = "Z:" + path;
    for (auto& c : path) c = c == '/' ? '\\' : c;
  }
  return path;
}

// The agent beside the WebView2 test doubles' loader: it starts as with a runtime.
std::string program_path() { return windows_path(VELMORA_AGENT); }

struct AgentWin32Test : ::testing::Test {
  fs::path home = fs::temp_directory_path() / ("velmora-agent-" + std::to_string(std::random_device{}()));
  std::unique_ptr<ShellFolder> roaming, local;
  std::map<std::wstring, std::wstring> env{
      {L"NO_COLOR", L"1"},
      {L"VELMORA_LOG", L"warn,velmora_desktop_lib=info,velmora_diag=info,velmora_desktop_lib::core=debug"}};

  void SetUp() override {
    fs::create_directories(home / "roaming");
    fs::create_directories(home / "local");
    roaming = std::make_unique<ShellFolder>(L"AppData", home / "roaming");
    local = std::make_unique<ShellFolder>(L"Local AppData", home / "local");
  }
  void TearDown() override {
    roaming.reset();
    local.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path data() const { return home / "roaming" / "com.velmora.desktop"; }
  std::unique_ptr<Agent> start(std::vector<std::string> extra = {}, std::string program = program_path()) {
    std::vector<std::string> args{std::move(program)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Agent>(args, env);
  }
  // Ends a running agent the way Windows does when the session ends, and checks it went cleanly.
  static void end_session(Agent& agent) {
    ASSERT_TRUE(agent.wait_idle()) << agent.output();
    HWND hwnd = main_window(agent.pid());
    ASSERT_NE(hwnd, nullptr) << agent.output();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000, &answer);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000, &answer);
    EXPECT_EQ(agent.wait_exit(), 0u) << agent.output();
  }
};

// The session may end while set-up still runs: the tray waits on the shell
// and the window's messages are handled meanwhile.
TEST_F(AgentWin32Test, GoodStartLogsAppStartedOnceAndTheSessionEndQuitsOnce) {
  auto agent = start();
  ASSERT_TRUE(agent->wait_for(kStarted)) << agent->output();
  HWND hwnd = main_window(agent->pid());
  ASSERT_NE(hwnd, nullptr) << agent->output();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  end_session(*agent);
  EXPECT_EQ(agent->count(kStarted), 1) << agent->output();
  EXPECT_EQ(agent->count("preparing to quit"), 1) << agent->output();
  EXPECT_EQ(agent->count("ERROR"), 0) << agent->output();
  EXPECT_TRUE(fs::exists(home / "local" / "com.velmora.desktop" / "logs" / "velmora.log"));
  EXPECT_TRUE(fs::exists(data() / "queue" / "queue.sqlite3"));
}

// The session end comes to a running loop, inside a sent message.
TEST_F(AgentWin32Test, SecondLaunchHandsOverAndNeverStarts) {
  auto first = start();
  ASSERT_TRUE(first->wait_for(kStarted)) << first->output();
  ASSERT_TRUE(first->wait_idle()) << first->output();
  auto second = start({"--from-test"});
  EXPECT_EQ(second->wait_exit(), 0u) << second->output();
  EXPECT_EQ(second->count(kStarted), 0) << second->output();
  end_session(*first);
  EXPECT_EQ(first->count(kStarted), 1) << first->output();
  EXPECT_EQ(first->count("preparing to quit"), 1) << first->output();
}

// An instance running elevated leaves a mutex this user may not open, and
// takes no message from it: the second start ends instead of running beside it.
TEST_F(AgentWin32Test, UnreachableRunningInstanceEndsTheSecondStartBeforeItTouchesAnything) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES refusing{sizeof refusing, descriptor, FALSE};
  HANDLE held = CreateMutexW(&refusing, FALSE, L"Local\\velmora-instance-com.velmora.desktop");
  LocalFree(descriptor);
  ASSERT_TRUE(held) << GetLastError();
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "an agent of another test still runs";
  auto second = start();
  EXPECT_EQ(second->wait_exit(), 1u) << second->output();
  CloseHandle(held);
  EXPECT_EQ(second->count("another instance is running but could not be reached"), 1) << second->output();
  EXPECT_EQ(second->count("CreateMutexW failed: 5"), 1) << second->output();
  EXPECT_EQ(second->count(kStarted), 0) << second->output();
  EXPECT_FALSE(fs::exists(data() / "queue")) << "no queue was opened";
}

TEST_F(AgentWin32Test, GarbageQueueIsMovedAsideOnceAndANewQueueWorks) {
  write_garbage_queue(data());
  auto agent = start();
  ASSERT_TRUE(agent->wait_for(kStarted)) << agent->output();
  end_session(*agent);
  expect_garbage_moved_aside(data());
  EXPECT_EQ(agent->count("moved aside, starting a new queue"), 1) << agent->output();
}

TEST_F(AgentWin32Test, QueueFolderThatCannotBeWrittenLogsKindIoAndRunsOn) {
  fs::create_directories(data());
  std::ofstream(data() / "queue") << "a file where the queue folder belongs";
  auto agent = start();
  ASSERT_TRUE(agent->wait_for("the capture queue could not be opened; tracking is unavailable")) << agent->output();
  end_session(*agent);
  EXPECT_EQ(agent->count("kind=\"io\""), 1) << agent->output();
  EXPECT_EQ(agent->count("ERROR"), 1) << agent->output();
}

// No WebView2 runtime can be installed here: the real loader beside the
// build's program finds none. A program without its loader, or with one that
// does not load, is a damaged install. The doubles' loader stands in for a
// runtime that fails otherwise.
TEST_F(AgentWin32Test, AWindowThatCannotOpenIsToldInTheRightWordsAndEndsWithCodeOneTouchingNothing) {
  for (const char* folder : {"bare", "broken"}) {
    fs::create_directories(home / folder);
    fs::copy_file(windows_path(VELMORA_AGENT_REAL_LOADER), home / folder / "velmora.exe");
  }
  std::ofstream(home / "broken" / "WebView2Loader.dll") << "not a program library";
  constexpr const char* kNeedsRuntime = "needs the Microsoft Edge WebView2 Runtime";
  constexpr const char* kNoWindow = "could not open its window";
  constexpr const char* kReinstall = "reinstalling Velmora may help";
  struct Case {
    const char* name;
    std::string program;
    const wchar_t* runtime_fails;  // the doubles' environment answers this; none: not set
    const char* words;
    const char* logged;
  };
  const Case cases[] = {
      {"the real loader, no runtime", windows_path(VELMORA_AGENT_REAL_LOADER), nullptr, kNeedsRuntime, "HRESULT 0x8"},
      {"no loader", (home / "bare" / "velmora.exe").string(), nullptr, kNoWindow, "HRESULT 0x8007"},
      {"a loader that does not load", (home / "broken" / "velmora.exe").string(), nullptr, kNoWindow, "HRESULT 0x8007"},
      {"runtime not found", program_path(), L"80070002", kNeedsRuntime, "HRESULT 0x80070002"},
      {"runtime uninstalled", program_path(), L"8007064E", kNeedsRuntime, "HRESULT 0x8007064e"},
      {"data folder refused", program_path(), L"80070005", kNoWindow, "HRESULT 0x80070005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime_fails) env[L"VELMORA_TEST_WEBVIEW2_FAIL"] = c.runtime_fails;
    else env.erase(L"VELMORA_TEST_WEBVIEW2_FAIL");
    auto agent = start({}, c.program);
    // The record is written before the box is shown.
    ASSERT_TRUE(agent->wait_for("the app could not start")) << agent->output();
    HWND box = nullptr;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); !box && Clock::now() < deadline;) {
      box = message_box(agent->pid());
      if (!box) Sleep(20);  // polled: another process's box has no event to wait on from here
    }
    ASSERT_NE(box, nullptr) << agent->output();
    // While the box is up the process lives: a main window would show now.
    EXPECT_EQ(window_of(agent->pid(), L"VelmoraMainWindow", true), nullptr) << "a main window is visible behind the box";
    const std::string shown = texts_of(box);
    EXPECT_NE(shown.find("Velmora"), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.words), std::string::npos) << shown;
    if (c.words == kNoWindow) {
      EXPECT_EQ(shown.find("WebView2"), std::string::npos) << shown;
      EXPECT_NE(shown.find(kReinstall), std::string::npos) << shown;
    }
    EXPECT_EQ(shown.find("0x"), std::string::npos) << "no codes for the user: " << shown;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(agent->wait_exit(), 1u) << agent->output();
    EXPECT_EQ(agent->count("ERROR"), 1) << agent->output();
    EXPECT_NE(agent->output().find(c.logged), std::string::npos) << agent->output();
    EXPECT_EQ(agent->count(kStarted), 0) << agent->output();
    EXPECT_FALSE(fs::exists(data())) << "the queue and preferences were touched";
  }
}

}  // namespace
}  // namespace velmora::program::testing
