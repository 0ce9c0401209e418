// Replacing a file that another program holds open for a moment, as
// antivirus, backup and sync tools do with a file they just saw.
#include "util/replace_file_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "queue/image_file.h"
#include "util/fs.h"

namespace velmora::util {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Open for reading without delete sharing: a rename over the file is refused.
class Holder {
 public:
  explicit Holder(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() { release(); }
  bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (holds()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

struct Fixture {
  fakes::TempDir dir{"velmora-replace-"};
  fs::path from = dir / "new.tmp";
  fs::path to = dir / "target";
  Fixture() {
    write(from, "new");
    write(to, "old");
  }
};

TEST(FileReplace, AHolderThatLetsGoWithinTheRetriesIsWaitedFor) {
  for (std::size_t released_after : {std::size_t{1}, std::size(kReplacePausesMs)}) {
    SCOPED_TRACE(released_after);
    Fixture f;
    Holder holder(f.to);
    ASSERT_TRUE(holder.holds());
    std::vector<unsigned long> pauses;
    const unsigned long code = replace_file(f.from, f.to, [&](unsigned long ms) {
      pauses.push_back(ms);
      if (pauses.size() == released_after) holder.release();
    });
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(pauses.size(), released_after);
    EXPECT_EQ(read(f.to), "new");
    EXPECT_FALSE(fs::exists(f.from));
  }
}

TEST(FileReplace, AHolderThatStaysFailsWithTheSystemsErrorAfterAboutASecond) {
  Fixture f;
  Holder holder(f.to);
  ASSERT_TRUE(holder.holds());
  std::vector<unsigned long> pauses;
  const unsigned long code = replace_file(f.from, f.to, [&](unsigned long ms) { pauses.push_back(ms); });
  EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) << code;
  EXPECT_EQ(pauses, std::vector<unsigned long>(std::begin(kReplacePausesMs), std::end(kReplacePausesMs)));
  unsigned long total = 0;
  for (auto ms : pauses) total += ms;
  EXPECT_GE(total, 800u);
  EXPECT_LE(total, 1500u);
  EXPECT_EQ(read(f.to), "old");
}

TEST(FileReplace, OtherErrorsAreNotRetried) {
  Fixture f;
  std::vector<unsigned long> pauses;
  auto record = [&](unsigned long ms) { pauses.push_back(ms); };
  EXPECT_EQ(replace_file(f.from, f.dir / "missing" / "target", record), static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(replace_file(f.dir / "absent", f.to, record), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(pauses.empty());
}

// Both writers go through the retry and, once it is spent, fail as before.
TEST(FileReplace, PreferencesAndQueueImagesFailAsBeforeWhenTheHolderStays) {
  fakes::TempDir dir{"velmora-replace-"};
  const fs::path prefs = dir / "preferences.json";
  write(prefs, "{}");
  Holder prefs_holder(prefs);
  auto saved = write_file_atomic(prefs, "{\"a\":1}");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, IoKind::PermissionDenied);
  EXPECT_EQ(read(prefs), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary file is left";

  const fs::path image = dir / "full.webp";
  write(image, "old");
  Holder image_holder(image);
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  auto written = queue::image_file::write_durably(dir / "full.webp.tmp", image, bytes);
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(read(image), "old");

  // Let go before the writes: both succeed.
  prefs_holder.release();
  image_holder.release();
  EXPECT_TRUE(write_file_atomic(prefs, "{\"a\":1}").ok());
  EXPECT_TRUE(queue::image_file::write_durably(dir / "full.webp.tmp", image, bytes).ok());
  EXPECT_EQ(read(image), std::string("\x01\x02\x03"));
}

}  // namespace
}  // namespace velmora::util
