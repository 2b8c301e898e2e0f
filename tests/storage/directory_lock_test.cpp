#include "storage/directory_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "testing/error_text.h"
#include "testing/temp_dir.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::TempDir;
using kelvane::testing::WriteFileOrDie;
namespace fs = std::filesystem;

// flock locks conflict between open descriptors even inside one process, so a second Acquire
// here meets the lock exactly as another process would.
TEST(DirectoryLockTest, ASecondAcquireFailsUntilTheFirstLockIsGone) {
  const TempDir dir;
  const std::string path = (dir / "shop").string();
  fs::create_directory(path);

  std::optional<DirectoryLock> first;
  {
    Expected<DirectoryLock> acquired = DirectoryLock::Acquire(path);
    ASSERT_TRUE(acquired.has_value()) << acquired.error().message();
    // Moved twice: only the last owner's end releases the lock.
    DirectoryLock moved = std::move(*acquired);
    first = std::move(moved);
  }
  Expected<DirectoryLock> second = DirectoryLock::Acquire(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "database is in use by another process");
  EXPECT_TRUE(IsDirectoryInUse(second.error()));

  first.reset();
  EXPECT_EQ(ErrorText(DirectoryLock::Acquire(path)), "<ok>");
  // Nothing was added to the directory.
  EXPECT_TRUE(fs::is_empty(path));
}

TEST(DirectoryLockTest, OnlyAnOpenDirectoryCanBeLocked) {
  const TempDir dir;
  WriteFileOrDie(dir / "file", "x");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir / "missing").string(),
       "open " + (dir / "missing").string() + ": no such file or directory"},
      {(dir / "file").string(), "open " + (dir / "file").string() + ": not a directory"},
  };
  for (const auto& c : cases) {
    Expected<DirectoryLock> lock = DirectoryLock::Acquire(c.path);
    ASSERT_FALSE(lock.has_value()) << c.path;
    EXPECT_EQ(lock.error().message(), c.message);
    EXPECT_FALSE(IsDirectoryInUse(lock.error()));
  }
}

TEST(DirectoryLockTest, TheLockFollowsItsDirectoryThroughARename) {
  const TempDir dir;
  const std::string old_path = (dir / "a").string();
  const std::string new_path = (dir / "b").string();
  fs::create_directory(old_path);
  Expected<DirectoryLock> lock = DirectoryLock::Acquire(old_path);
  ASSERT_TRUE(lock.has_value()) << lock.error().message();
  EXPECT_TRUE(lock->Guards(old_path));

  fs::rename(old_path, new_path);
  EXPECT_TRUE(lock->Guards(new_path));
  EXPECT_FALSE(lock->Guards(old_path));
  EXPECT_TRUE(IsDirectoryInUse(DirectoryLock::Acquire(new_path).error()));

  // A new directory under the old name is another directory, free to lock.
  fs::create_directory(old_path);
  EXPECT_FALSE(lock->Guards(old_path));
  EXPECT_EQ(ErrorText(DirectoryLock::Acquire(old_path)), "<ok>");
}

}  // namespace
}  // namespace kelvane::storage
