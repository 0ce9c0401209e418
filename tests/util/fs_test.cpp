/*
 * Tests the file helpers on real temporary folders: the temporary name made beside a target, the
 * TempDir harness itself, atomic writes that replace content and leave only the target behind even
 * on failure, read_file's error kinds, and creating or narrowing private folders and files, whose
 * modes are checked on POSIX only.
 */
#include "util/fs.h"
#include "util/json.h"

#include "harness/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using fakes::TempDir;

// Sorted so comparisons do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicTempPath, IsTheFileNameWithPidAndTmpBesideTheTarget) {
  // The process id is passed in, so the name is fixed: the file name, then .4242, then .tmp.
  auto temp = util::atomic_temp_path(fs::path("dir") / "preferences.json", 4242);
  ASSERT_TRUE(temp.ok());
  EXPECT_EQ(*temp, fs::path("dir") / "preferences.json.4242.tmp");
}

TEST(AtomicTempPath, RefusesPathsWithoutParentOrName) {
  // An empty path and a root have no parent; dir/.. has one, but its last element, .., is not
  // taken as a file name.
  EXPECT_EQ(util::atomic_temp_path(fs::path(), 1).error().message, "path has no parent");
  EXPECT_EQ(util::atomic_temp_path(fs::temp_directory_path().root_path(), 1).error().message,
            "path has no parent");
  EXPECT_EQ(util::atomic_temp_path(fs::path("dir") / "..", 1).error().message, "path has no file name");
}

// The tests' temporary folders: each one fresh, and gone with its contents.
TEST(TempDirTest, IsFreshPerObjectAndLeavesNothingBehind) {
  fs::path first_path;
  {
    TempDir first{"velmora-fs-"};
    TempDir second{"velmora-fs-"};
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    // The temporary folder may end with a separator (always on Windows).
    EXPECT_EQ(first.path().parent_path(), (fs::temp_directory_path() / "").parent_path());
    EXPECT_TRUE(first.path().filename().string().starts_with("velmora-fs-"));
    EXPECT_TRUE(names_in(first.path()).empty());
    // Nested folders and a file check that removal at scope end is recursive.
    fs::create_directories(first / "a" / "b");
    std::ofstream(first / "a" / "b" / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(first_path));
}

TEST(WriteFileAtomic, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir{"velmora-fs-"};
  const auto target = dir.path() / "install-id";
  ASSERT_TRUE(util::write_file_atomic(target, "first content").ok());
  ASSERT_TRUE(util::write_file_atomic(target, "second").ok());
  auto read = util::read_file(target);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "second");
  // No temporary file is left after either write.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"install-id"});
}

TEST(WriteFileAtomic, KeepsBinaryBytesExactly) {
  TempDir dir{"velmora-fs-"};
  const auto target = dir.path() / "blob";
  // The explicit length keeps the NUL; the bytes also check that CR LF is not translated and that
  // 0xff survives.
  const std::string bytes("a\0b\r\n\xff", 6);
  ASSERT_TRUE(util::write_file_atomic(target, bytes).ok());
  EXPECT_EQ(*util::read_file(target), bytes);
}

TEST(WriteFileAtomic, FailsWhenTheFolderIsMissingAndCreatesNothing) {
  TempDir dir{"velmora-fs-"};
  auto result = util::write_file_atomic(dir.path() / "missing" / "preferences.json", "{}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, util::IoKind::NotFound);
  // The missing folder is not created either.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomic, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  // A folder where the target file should be: the rename cannot replace it.
  TempDir dir{"velmora-fs-"};
  const auto target = dir.path() / "preferences.json";
  fs::create_directories(target / "inner");
  auto result = util::write_file_atomic(target, "{}");
  ASSERT_FALSE(result.ok());
  // The folder in the way keeps its contents, and no temporary file remains beside it.
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});
}

TEST(ReadFile, TellsAMissingFileApart) {
  TempDir dir{"velmora-fs-"};
  auto missing = util::read_file(dir.path() / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, util::IoKind::NotFound);
  EXPECT_EQ(util::io_kind_name(missing.error().kind), "not found");
  auto folder = util::read_file(dir.path());
  ASSERT_FALSE(folder.ok());
  // Reading a folder fails too, but not as NotFound.
  EXPECT_NE(folder.error().kind, util::IoKind::NotFound);
}

// Modes matter on POSIX only; Windows profiles are private by their access lists.
void expect_mode([[maybe_unused]] const fs::path& p, [[maybe_unused]] fs::perms mode) {
#ifndef _WIN32
  // The mask keeps only the permission bits.
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, mode) << p;
#endif
}

TEST(MakePrivateFolder, MakesMissingParentsPrivateAndNarrowsOnlyTheFolderItself) {
  TempDir dir;
  // Starting from 0755 makes the narrowing visible.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path leaf = dir.path() / "a" / "b";
  ASSERT_TRUE(util::make_private_folder(leaf).ok());
  expect_mode(dir.path() / "a", fs::perms(0700));
  expect_mode(leaf, fs::perms(0700));

  // After both are widened again, a second call narrows only the leaf; the existing parents keep
  // their 0755.
  fs::permissions(leaf, fs::perms(0755));
  fs::permissions(dir.path() / "a", fs::perms(0755));
  ASSERT_TRUE(util::make_private_folder(leaf).ok());
  expect_mode(leaf, fs::perms(0700));
  expect_mode(dir.path() / "a", fs::perms(0755));
  expect_mode(dir.path(), fs::perms(0755));
}

TEST(MakePrivateFolder, AFileInTheWayIsAnError) {
  TempDir dir;
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "f", "x").ok());
  EXPECT_FALSE(util::make_private_folder(dir.path() / "f").ok());
  EXPECT_FALSE(util::make_private_folder(dir.path() / "f" / "under").ok());
}

TEST(MakePrivateFile, CreatesAnEmptyFileOrNarrowsOneKeepingItsBytes) {
  TempDir dir;
  const fs::path made = dir.path() / "new";
  ASSERT_TRUE(util::make_private_file(made).ok());
  EXPECT_EQ(fs::file_size(made), 0u);
  expect_mode(made, fs::perms(0600));

  const fs::path kept = dir.path() / "kept";
  ASSERT_TRUE(util::write_file_atomic(kept, "bytes").ok());
  // write_file_atomic already makes new files 0600.
  expect_mode(kept, fs::perms(0600));
  fs::permissions(kept, fs::perms(0644));
  ASSERT_TRUE(util::make_private_file(kept).ok());
  EXPECT_EQ(*util::read_file(kept), "bytes");
  expect_mode(kept, fs::perms(0600));

  // make_private_file does not create missing parents, and a folder is not accepted as a file; the
  // folder's mode is left alone.
  EXPECT_FALSE(util::make_private_file(dir.path() / "missing" / "f").ok());
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_FALSE(util::make_private_file(dir.path()).ok());
  expect_mode(dir.path(), fs::perms(0755));
}

}  // namespace
