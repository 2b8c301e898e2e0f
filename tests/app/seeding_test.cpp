#include "app/seeding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_mode.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ModeOf;
using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::ScopedUmask;
using kelvane::testing::TempDir;
using kelvane::testing::WriteFileOrDie;
namespace fs = std::filesystem;

// A small tree in the shape of a database, sorted by path as the compiled tree is. "a-b" sorts
// before "a" as a path but after it as a name, which tells a walk from a plain sort.
const SeedFile kTree[] = {
    {"main/a-b/data.json", "[]"},
    {"main/a/data.json", "[\n  {\n    \"id\": 1\n  }\n]"},
    {"main/a/meta.json", "{\"name\": \"a\"}"},
    {"main/meta.json", "{\"name\": \"main\"}"},
    {"main/z/meta.json", "{\"name\": \"z\"}"},
};

// Every path below `root`, relative and sorted, directories marked with a trailing "/".
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> paths;
  if (!fs::exists(root)) return paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(EnsureDatabaseSeededTest, WritesTheWholeTreeWhenTheDatabaseIsMissing) {
  const ScopedUmask umask(022);
  const TempDir dir;
  const fs::path base = dir / "databases";
  const ScopedLogCapture capture;

  ASSERT_TRUE(EnsureDatabaseSeeded(base.string(), kTree, "main"));

  EXPECT_EQ(Listing(base),
            (std::vector<std::string>{"main/", "main/a-b/", "main/a-b/data.json", "main/a/",
                                      "main/a/data.json", "main/a/meta.json", "main/meta.json",
                                      "main/z/", "main/z/meta.json"}));
  for (const SeedFile& file : kTree) {
    EXPECT_EQ(ReadFileOrEmpty(base / file.path), file.content) << file.path;
    EXPECT_EQ(ModeOf(base / file.path), 0644u) << file.path;
  }
  for (const char* directory : {"", "main", "main/a", "main/a-b", "main/z"}) {
    EXPECT_EQ(ModeOf(base / directory), 0755u) << directory;
  }

  const auto records = capture.handler().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::kInfo);
  EXPECT_EQ(records[0].message, "Seeding database...");
  ASSERT_EQ(records[0].attrs.size(), 1u);
  EXPECT_EQ(records[0].attrs[0].key, "database");
  EXPECT_EQ(records[0].attrs[0].value.text(), "main");
}

TEST(EnsureDatabaseSeededTest, AnythingAtTheDatabasePathMeansNoSeeding) {
  const struct {
    const char* name;
    void (*prepare)(const fs::path& base);
  } cases[] = {
      {"empty directory", [](const fs::path& base) { fs::create_directories(base / "main"); }},
      {"incomplete database",
       [](const fs::path& base) {
         fs::create_directories(base / "main/a");
         WriteFileOrDie(base / "main/a/meta.json", "changed");
       }},
      {"file",
       [](const fs::path& base) {
         fs::create_directories(base);
         WriteFileOrDie(base / "main", "not a directory");
       }},
      // The status query fails, but not because the path is absent.
      {"base is a file", [](const fs::path& base) { WriteFileOrDie(base, "not a directory"); }},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const fs::path base = dir / "databases";
    c.prepare(base);
    const auto before = Listing(dir.path());
    const ScopedLogCapture capture;
    EXPECT_TRUE(EnsureDatabaseSeeded(base.string(), kTree, "main")) << c.name;
    EXPECT_EQ(Listing(dir.path()), before) << c.name;
    EXPECT_TRUE(capture.handler().Records().empty()) << c.name;
  }
  const TempDir dir;
  fs::create_directories(dir / "databases/main/a");
  WriteFileOrDie(dir / "databases/main/a/meta.json", "changed");
  ASSERT_TRUE(EnsureDatabaseSeeded((dir / "databases").string(), kTree, "main"));
  EXPECT_EQ(ReadFileOrEmpty(dir / "databases/main/a/meta.json"), "changed");
}

// The database name only decides whether to seed; the whole tree is copied, over what is there.
TEST(EnsureDatabaseSeededTest, CopiesTheWholeTreeOverExistingFiles) {
  const TempDir dir;
  const fs::path base = dir / "databases";
  fs::create_directories(base / "main/a");
  WriteFileOrDie(base / "main/a/meta.json", "a much longer content than the seed has");
  ASSERT_TRUE(EnsureDatabaseSeeded(base.string(), kTree, "fresh"));
  EXPECT_EQ(ReadFileOrEmpty(base / "main/a/meta.json"), "{\"name\": \"a\"}");
  EXPECT_FALSE(fs::exists(base / "fresh"));
  EXPECT_EQ(ReadFileOrEmpty(base / "main/z/meta.json"), "{\"name\": \"z\"}");
}

// Each directory comes before its contents and the entries of a directory go by name, so a
// failure at "main/a-b" leaves "main/a" complete and "main/meta.json" and "main/z" unwritten.
TEST(EnsureDatabaseSeededTest, StopsAtTheFirstFailureInWalkOrder) {
  const TempDir dir;
  const fs::path base = dir / "databases";
  fs::create_directories(base / "main");
  WriteFileOrDie(base / "main/a-b", "in the way");

  const Status status = EnsureDatabaseSeeded(base.string(), kTree, "fresh");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "mkdir " + (base / "main/a-b").string() + ": not a directory");
  EXPECT_EQ(Listing(base), (std::vector<std::string>{"main/", "main/a-b", "main/a/",
                                                     "main/a/data.json", "main/a/meta.json"}));
}

TEST(EnsureDatabaseSeededTest, ReportsABaseThatCannotBeCreated) {
  const TempDir dir;
  // A link to nowhere: the database path does not exist, yet nothing can be made there.
  const fs::path base = dir / "databases";
  fs::create_symlink(dir / "nowhere/at/all", base);
  const Status status = EnsureDatabaseSeeded(base.string(), kTree, "main");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "mkdir " + base.string() + ": file exists");
}

TEST(EnsureDatabaseSeededTest, ReportsAReadOnlyBase) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const TempDir dir;
  const fs::path base = dir / "databases";
  fs::create_directories(base);
  fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
  const Status status = EnsureDatabaseSeeded(base.string(), kTree, "main");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "mkdir " + (base / "main").string() + ": permission denied");
}

}  // namespace
}  // namespace kelvane::app
