/*
 * Checks path joining, directory creation, whole-file writes and reads, and the existence test
 * against the real file system. Each test that touches the disk works in a temporary directory of
 * its own. Failures are compared by their full text, an operation or path followed by the reason,
 * so rewording a message breaks tests here.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "testing/file_mode.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using kelvane::testing::ModeOf;
using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::ScopedUmask;
using kelvane::testing::TempDir;
using kelvane::testing::WriteFileOrDie;

// A base that already ends in a separator gets no second one, and the relative part may contain
// separators of its own.
TEST(JoinPathTest, JoinsWithOneSeparator) {
  const struct {
    const char* base;
    const char* relative;
    const char* joined;
  } cases[] = {
      {"databases", "main", "databases/main"},
      {"databases", "main/users/data.json", "databases/main/users/data.json"},
      {"databases/", "main", "databases/main"},
      {"/tmp/x", "main", "/tmp/x/main"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.base, c.relative), c.joined) << c.joined;
}

TEST(MakeDirectoriesTest, CreatesMissingParentsWithTheMode) {
  // The process umask would otherwise decide the result: 022 takes nothing away from 0750, but 077
  // would leave 0700.
  const ScopedUmask umask(022);
  const TempDir dir;
  const std::string path = (dir / "a/b/c").string();
  ASSERT_TRUE(MakeDirectories(path, 0750));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // The parents made on the way get the requested mode too, not just the last directory.
  EXPECT_EQ(ModeOf(dir / "a"), 0750u);
  EXPECT_EQ(ModeOf(dir / "a/b/c"), 0750u);
  // Already there: nothing to do, and trailing separators do not matter.
  EXPECT_TRUE(MakeDirectories(path, 0750));
  EXPECT_TRUE(MakeDirectories(path + "/", 0750));
}

TEST(MakeDirectoriesTest, NamesWhatStandsInTheWay) {
  const TempDir dir;
  WriteFileOrDie(dir / "file", "x");

  const Status on_file = MakeDirectories((dir / "file").string(), 0755);
  ASSERT_FALSE(on_file);
  // The system's own answer for mkdir on an existing file is "file exists"; the expected message
  // tells that the thing there is of the wrong kind.
  EXPECT_EQ(on_file.error().message(), "mkdir " + (dir / "file").string() + ": not a directory");

  const Status below_file = MakeDirectories((dir / "file/sub/deeper").string(), 0755);
  ASSERT_FALSE(below_file);
  // The message names the file that blocks the way, not the longer path that was asked for.
  EXPECT_EQ(below_file.error().message(), "mkdir " + (dir / "file").string() + ": not a directory");
}

TEST(WriteWholeFileTest, CreatesWithTheModeAndTruncates) {
  const ScopedUmask umask(022);
  const TempDir dir;
  const std::string path = (dir / "data.json").string();
  ASSERT_TRUE(WriteWholeFile(path, "a longer first content", /*sync=*/false));
  EXPECT_EQ(ModeOf(path), 0644u);
  // Shorter than the first content on purpose of the check: without truncation the file would read
  // "shortger first content".
  ASSERT_TRUE(WriteWholeFile(path, "short", /*sync=*/true));
  EXPECT_EQ(ReadFileOrEmpty(path), "short");

  ASSERT_TRUE(WriteWholeFile(path, "", /*sync=*/false));
  EXPECT_EQ(ReadFileOrEmpty(path), "");
}

TEST(WriteWholeFileTest, ReportsTheOpenFailure) {
  const TempDir dir;
  const std::string path = (dir / "missing/data.json").string();
  // Missing parent directories are not created by the write; the caller has to make them first.
  const Status status = WriteWholeFile(path, "x", /*sync=*/false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "open " + path + ": no such file or directory");
}

TEST(ReadWholeFileTest, ReadsRegularFilesAndLinksToThemWithTheSpareRoom) {
  const TempDir dir;
  WriteFileOrDie(dir / "meta.json", "{\"name\": \"x\"}");
  std::filesystem::create_symlink(dir / "meta.json", dir / "link.json");
  for (const char* name : {"meta.json", "link.json"}) {
    const Expected<std::string> content = ReadWholeFile((dir / name).string(), 64);
    ASSERT_TRUE(content.has_value()) << content.error().message();
    EXPECT_EQ(*content, "{\"name\": \"x\"}");
    // The second argument asks for unused capacity behind the content, so 64 more bytes can be
    // appended without a reallocation. The string may have more than that.
    EXPECT_GE(content->capacity() - content->size(), 64u);
  }
  const std::string missing = (dir / "missing.json").string();
  const Expected<std::string> absent = ReadWholeFile(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), "open " + missing + ": no such file or directory");
}

// Links are followed and judged by their target. /dev/zero never reaches an end, so a read until
// end of file would not finish.
TEST(ReadWholeFileTest, RefusesAnythingButARegularFileWithoutWaitingOrReading) {
  const TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "to_fifo");
  std::filesystem::create_symlink("/dev/zero", dir / "to_zero");
  std::filesystem::create_directory(dir / "directory");
  for (const char* name : {"fifo", "to_fifo", "to_zero", "directory"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    // Without a writer a blocking open of the FIFO never returns; opening one for writing frees
    // such a read so that the test can report it instead of hanging.
    auto read = std::async(std::launch::async, [path] { return ReadWholeFile(path); });
    // The wait is bounded because get() below has no time limit of its own.
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // With O_NONBLOCK this open fails at once when nobody is reading the FIFO, hence the check
      // before close. If a reader is stuck, opening lets it go on and closing gives it the end of
      // the file.
      const int writer = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      // Not fatal, so the test still goes on to collect the result.
      ADD_FAILURE() << "the read waited for a writer";
    }
    const Expected<std::string> content = read.get();
    ASSERT_FALSE(content.has_value());
    // For a link the message carries the path as given, not the target.
    EXPECT_EQ(content.error().message(), path + ": not a regular file");
  }
}

// Failed queries are not all alike: a name that is too long means absent, while a file standing
// where a directory is needed counts as existing.
TEST(PathExistsTest, ANameTooLongForTheFileSystemDoesNotExist) {
  const TempDir dir;
  WriteFileOrDie(dir / "file", "x");
  EXPECT_TRUE(PathExists((dir / "file").string()));
  EXPECT_TRUE(PathExists(dir.path().string()));
  EXPECT_FALSE(PathExists((dir / "missing").string()));
  // 300 bytes are more than any one name may hold, so nothing can be there.
  EXPECT_FALSE(PathExists((dir / std::string(300, 'n')).string()));
  // Something in the way that is not a directory still counts as existing, as before.
  EXPECT_TRUE(PathExists((dir / "file/below").string()));
}

}  // namespace
}  // namespace kelvane
