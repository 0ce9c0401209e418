/*
 * Tests LogStack, which writes records to a log file in a folder, to an optional console callback
 * and to an optional DiagState ring. It rotates the file at start when the file is too large. Also
 * tests console_line formatting and init_logging, which installs its set-up only once. The helpers
 * build files of a chosen size and Options with only folder, console and ring set, leaving the
 * other options at their defaults. File tests run in a fresh TempDir.
 */
#include "diag/setup.h"

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness/temp_dir.h"

namespace velmora::diag {
namespace {

namespace fs = std::filesystem;

using fakes::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes "old", then resize_file pads with zero bytes or cuts down to the exact size asked for.
void make_file(const fs::path& p, std::uintmax_t size) {
  { std::ofstream(p, std::ios::binary) << "old"; }
  fs::resize_file(p, size);
}

// Console lines are appended to the given vector; a null vector leaves the console unset.
LogStack::Options options(std::optional<fs::path> folder, std::vector<std::string>* console = nullptr,
                          DiagState* diag = nullptr) {
  LogStack::Options o;
  o.folder = std::move(folder);
  o.diag = diag;
  if (console) o.console = [console](std::string_view line) { console->emplace_back(line); };
  return o;
}

// The limit is 5 MiB, which is 5,242,880 bytes. A log of exactly that size is appended to; one
// byte more moves it to velmora.log.1, replacing the old 10-byte file, and starts a new log.
TEST(LogSetupTest, RotatesOnlyAboveFiveMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  for (auto c : {Case{5'242'880, false}, Case{5'242'881, true}, Case{6 * 1024 * 1024, true}}) {
    TempDir dir{"velmora-diag-"};
    auto log = dir.path() / "velmora.log";
    auto previous = dir.path() / "velmora.log.1";
    make_file(log, c.size);
    make_file(previous, 10);
    LogStack stack(options(dir.path()));
    stack.write(Record{Level::Warn, "velmora_desktop_lib::core", "after start"});
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(previous), c.size);
      auto text = read_all(log);
      EXPECT_NE(text.find("after start"), std::string::npos);
      EXPECT_LT(text.size(), 200u) << "a new log is started";
    } else {
      EXPECT_EQ(fs::file_size(previous), 10u);
      EXPECT_GT(fs::file_size(log), c.size) << "the log is appended to";
    }
  }
}

// A plain file named "logs" blocks the folder, so the stack has no file but still writes to the
// console and the ring.
TEST(LogSetupTest, FolderThatCannotBeMadeLeavesConsoleAndRing) {
  TempDir dir{"velmora-diag-"};
  std::ofstream(dir.path() / "logs") << "a file where the folder must be";
  std::vector<std::string> console;
  DiagState ring;
  LogStack stack(options(dir.path() / "logs" / "deeper", &console, &ring));
  EXPECT_FALSE(stack.has_file());
  stack.write(Record{Level::Error, "velmora_desktop_lib::core", "still logged"});
  EXPECT_EQ(console.size(), 1u);
  EXPECT_EQ(ring.size(), 1u);
}

TEST(LogSetupTest, ConsoleLineHasTimeLevelTargetMessageAndFields) {
  Record r{Level::Info, "velmora_desktop_lib::shell", "window placement", {{"height", 650}, {"title", "a \"b\""}}};
  // The time is given in microseconds and printed with six digits. The level is padded to five
  // characters (" INFO", "ERROR"), and fields follow as key=value, with strings quoted and
  // escaped.
  EXPECT_EQ(console_line(r, 1'700'000'000'123'456, false),
            R"(2023-11-14T22:13:20.123456Z  INFO velmora_desktop_lib::shell: window placement height=650 title="a \"b\"")");
  EXPECT_EQ(console_line(Record{Level::Error, "x", "m"}, 0, false), "1970-01-01T00:00:00.000000Z ERROR x: m");
  auto coloured = console_line(r, 0, true);
  // With colour on, the level is wrapped in ANSI escape codes.
  EXPECT_NE(coloured.find("\x1b[32m INFO\x1b[0m"), std::string::npos);
}

// With colour on, the console line carries escape codes but the file must not.
TEST(LogSetupTest, FileNeverHasColours) {
  TempDir dir{"velmora-diag-"};
  std::vector<std::string> console;
  auto o = options(dir.path(), &console);
  o.colour = true;
  LogStack stack(std::move(o));
  stack.write(Record{Level::Warn, "velmora_desktop_lib::core", "careful"});
  ASSERT_EQ(console.size(), 1u);
  EXPECT_NE(console[0].find('\x1b'), std::string::npos);
  EXPECT_EQ(read_all(dir.path() / "velmora.log").find('\x1b'), std::string::npos);
}

// 8 threads write 400 lines each while also reading the ring. Every file line must match the whole
// pattern, so no two writes were mixed, and there must be 3200 lines.
TEST(LogSetupTest, EightThreadsWriteWholeLines) {
  TempDir dir{"velmora-diag-"};
  DiagState ring;
  LogStack stack(options(dir.path(), nullptr, &ring));
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        stack.write(Record{Level::Warn, "velmora_desktop_lib::core", "line", {{"thread", t}, {"i", i}}});
        if (i % 50 == 0) ring.oldest(10);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::ifstream in(dir.path() / "velmora.log");
  std::regex whole(R"(^\S+Z  WARN velmora_desktop_lib::core: line thread=\d i=\d+$)");
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(lines, kThreads * kEach);
  // 3200 Warn records are far more than the ring holds, so it ends full.
  EXPECT_EQ(ring.size(), DiagState::kRingSize);
}

// A second init_logging changes nothing: the same logger stays installed, the first version is
// kept, and the log lives in the first folder.
TEST(LogSetupTest, InitLoggingInstallsOnceAndKeepsTheFirstVersion) {
  TempDir dir{"velmora-diag-"};
  init_logging(dir.path() / "logs", "2.0.4", false);
  auto first = installed();
  init_logging(std::nullopt, "9.9.9", true);
  EXPECT_EQ(installed(), first) << "the earlier set-up stays";
  EXPECT_EQ(state().app_version(), std::optional<std::string>("2.0.4"));
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "velmora.log"));

  // The default filter: INFO of the program and of velmora_diag, WARN of others.
  EXPECT_TRUE(first->enabled(Level::Info, "velmora_desktop_lib::core"));
  EXPECT_FALSE(first->enabled(Level::Info, "other"));
  warn("velmora_desktop_lib::core", "into the ring");
  // The program prefix is dropped, so the ring text starts with "core: ".
  EXPECT_EQ(state().oldest(100).back().text, "core: into the ring");
  // Installs a ConsoleLogger so the global logger no longer points at this test's stack and its
  // temporary folder.
  install(std::make_shared<ConsoleLogger>());
}

}  // namespace
}  // namespace velmora::diag
