/*
 * Runs CreateDatabase, ListDatabases, RenameDatabase and DropDatabase against a real temporary
 * directory and compares exact error texts and the exact bytes of meta.json. Each test starts from
 * its own base path that does not exist yet, so the first create or file write brings it into
 * being. States the calls themselves would not produce, such as a directory without meta.json, are
 * laid down straight on disk.
 */
#include "storage/directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/error_text.h"
#include "testing/temp_dir.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::WriteFileOrDie;
namespace fs = std::filesystem;

class DirectoriesTest : public ::testing::Test {
 protected:
  // The path lies one level below temp_ and the fixture never creates it. The tests that need a
  // missing base, or put a symbolic link in its place, depend on that.
  std::string Base() const { return (temp_ / "databases").string(); }
  fs::path Path(const std::string& relative) const { return fs::path(Base()) / relative; }

  kelvane::testing::TempDir temp_;
};

TEST_F(DirectoriesTest, CreateWritesNameAndVersionAndListShowsItInOrder) {
  ASSERT_EQ(ErrorText(CreateDatabase("shop", Base())), "<ok>");
  EXPECT_EQ(ReadFileOrEmpty(Path("shop/meta.json")),
            "{\n  \"name\": \"shop\",\n  \"version\": 1\n}");
  // Created second but expected first below, so a list in creation order would fail.
  ASSERT_EQ(ErrorText(CreateDatabase("alpha", Base())), "<ok>");
  // Skipped: a directory without meta.json and a plain file.
  fs::create_directories(Path("bare"));
  WriteFileOrDie(Path("plain"), "x");
  auto names = ListDatabases(Base());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha", "shop"}));
}

TEST_F(DirectoriesTest, CreateRefusesAnyExistingPath) {
  fs::create_directories(Path("bare"));
  WriteFileOrDie(Path("plain"), "x");
  // What counts is that the path exists, not that it holds a database: neither entry has a
  // meta.json, and both are refused.
  EXPECT_EQ(ErrorText(CreateDatabase("bare", Base())), "database 'bare' already exists");
  EXPECT_EQ(ErrorText(CreateDatabase("plain", Base())), "database 'plain' already exists");
  // The refusal must come before any write, or the bare directory would have turned into a
  // database.
  EXPECT_FALSE(fs::exists(Path("bare/meta.json")));
}

TEST_F(DirectoriesTest, CreateReportsDirectoryFailure) {
  // A dangling symbolic link as the base: the database path does not exist, yet the base
  // cannot be made a directory.
  fs::create_symlink(temp_.path() / "nowhere", Base());
  // The message names the base and not the shop path, because the step that fails is making the
  // base: the link already occupies that name.
  EXPECT_EQ(ErrorText(CreateDatabase("shop", Base())),
            "failed to create database directory: mkdir " + Base() + ": file exists");
}

TEST_F(DirectoriesTest, ANameTooLongForTheFileSystemReportsThatAndNotThatItExists) {
  ASSERT_EQ(ErrorText(CreateDatabase("a", Base())), "<ok>");
  // Common file systems limit one name to 255 bytes, so 300 makes the system call itself fail with
  // an error other than "no such file".
  const std::string name(300, 'n');
  const std::string path = Path(name).string();
  EXPECT_EQ(ErrorText(CreateDatabase(name, Base())),
            "failed to create database directory: mkdir " + path + ": file name too long");
  EXPECT_EQ(ErrorText(RenameDatabase("a", name, Base())),
            "failed to rename database directory: rename " + Path("a").string() + " " + path +
                ": file name too long");
  // For the name that is to be dropped or renamed, the same failure counts as absence, unlike for
  // a name that is to be created.
  EXPECT_EQ(ErrorText(DropDatabase(name, Base())), "database '" + name + "' does not exist");
  EXPECT_EQ(ErrorText(RenameDatabase(name, "b", Base())), "database '" + name + "' does not exist");
  // Nothing moved.
  EXPECT_EQ(ReadFileOrEmpty(Path("a/meta.json")), "{\n  \"name\": \"a\",\n  \"version\": 1\n}");
}

TEST_F(DirectoriesTest, DropRemovesWhateverIsThere) {
  ASSERT_EQ(ErrorText(CreateDatabase("shop", Base())), "<ok>");
  WriteFileOrDie(Path("shop/users/data.json"), "[]");
  WriteFileOrDie(Path("plain"), "x");
  // Drop asks for no meta.json: a tree with extra files and a plain file both go.
  EXPECT_EQ(ErrorText(DropDatabase("shop", Base())), "<ok>");
  EXPECT_EQ(ErrorText(DropDatabase("plain", Base())), "<ok>");
  EXPECT_FALSE(fs::exists(Path("shop")));
  EXPECT_FALSE(fs::exists(Path("plain")));
  // Dropping is not idempotent; the second call reports the missing name.
  EXPECT_EQ(ErrorText(DropDatabase("shop", Base())), "database 'shop' does not exist");
}

TEST_F(DirectoriesTest, RenameRefusals) {
  ASSERT_EQ(ErrorText(CreateDatabase("a", Base())), "<ok>");
  ASSERT_EQ(ErrorText(CreateDatabase("b", Base())), "<ok>");
  EXPECT_EQ(ErrorText(RenameDatabase("a", "b", Base())), "database 'b' already exists");
  // Renaming to the same name gets no special treatment: the target exists, so it is refused like
  // any other taken name.
  EXPECT_EQ(ErrorText(RenameDatabase("a", "a", Base())), "database 'a' already exists");
  EXPECT_EQ(ErrorText(RenameDatabase("zz", "c", Base())), "database 'zz' does not exist");
  // A successful rename rewrites the name member, so unchanged bytes on both sides show that
  // neither database was touched.
  EXPECT_EQ(ReadFileOrEmpty(Path("a/meta.json")), "{\n  \"name\": \"a\",\n  \"version\": 1\n}");
  EXPECT_EQ(ReadFileOrEmpty(Path("b/meta.json")), "{\n  \"name\": \"b\",\n  \"version\": 1\n}");
}

TEST_F(DirectoriesTest, RenameRewritesNameKeepsVersionAndTablesDropsUnknownMembers) {
  // The compact input with "NAME" must come out in the writer's indented layout with "name", and
  // "owner" must be gone.
  WriteFileOrDie(Path("a/meta.json"),
                 R"({"NAME": "a", "version": 3, "tables": ["t", "u"], "owner": "me"})");
  WriteFileOrDie(Path("a/t/meta.json"), R"({"name": "t"})");
  ASSERT_EQ(ErrorText(RenameDatabase("a", "b", Base())), "<ok>");
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_EQ(ReadFileOrEmpty(Path("b/meta.json")),
            "{\n  \"name\": \"b\",\n  \"version\": 3,\n  \"tables\": [\n    \"t\",\n    \"u\"\n  "
            "]\n}");
  // Only the database's own meta.json is rewritten; the table's file moves along with the
  // directory byte for byte.
  EXPECT_EQ(ReadFileOrEmpty(Path("b/t/meta.json")), R"({"name": "t"})");
  // No temporary file may stay beside the rewritten one.
  EXPECT_FALSE(fs::exists(Path("b/meta.json.tmp")));
}

TEST_F(DirectoriesTest, RenameFailuresAfterTheMoveAreNotUndone) {
  fs::create_directories(Path("nometa"));
  // The error names moved/meta.json, not nometa/meta.json: the directory is moved first and its
  // meta.json read afterwards, so a failed read leaves the new name in place.
  EXPECT_EQ(ErrorText(RenameDatabase("nometa", "moved", Base())),
            "failed to read meta.json: open " + Path("moved/meta.json").string() +
                ": no such file or directory");
  EXPECT_TRUE(fs::is_directory(Path("moved")));

  // A version of 1.5 fails to parse, again after the move, so moved2 ends up holding a file that
  // still says "bad".
  WriteFileOrDie(Path("bad/meta.json"), R"({"name": "bad", "version": 1.5})");
  const std::string text = ErrorText(RenameDatabase("bad", "moved2", Base()));
  EXPECT_TRUE(text.starts_with("failed to parse meta.json: ")) << text;
  EXPECT_EQ(ReadFileOrEmpty(Path("moved2/meta.json")), R"({"name": "bad", "version": 1.5})");
}

TEST_F(DirectoriesTest, ListOfMissingBaseFails) {
  // A missing base is an error and not an empty list.
  auto names = ListDatabases(Base());
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().message(),
            "failed to read databases directory: open " + Base() + ": no such file or directory");
}

}  // namespace
}  // namespace kelvane::storage
