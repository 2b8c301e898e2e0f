/*
 * Runs DumpDatabase against real files in a temporary directory and checks the script it writes,
 * the status it returns and the files it leaves behind. The fixture writes the seed databases
 * before each test, and its Dump helper sends the output to a file, then reads that file back for
 * the assertions. Refusals are checked by their exact message and by an output file that stays
 * empty.
 */
#include "dump/dump_command.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/seed_tree.h"
#include "storage/directory_lock.h"
#include "testing/temp_dir.h"

namespace kelvane::dump {
namespace {

using testing::FilesUnder;
using ::testing::HasSubstr;
using testing::ReadFileOrEmpty;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFileOrDie;
namespace fs = std::filesystem;

class DumpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const app::SeedFile& file : app::SeedFiles()) {
      WriteFileOrDie(dir_ / "databases" / file.path, file.content);
    }
  }

  // Runs the dump into a file and returns its status; the script lands in script_.
  Status Dump(const std::string& name, Dialect dialect = Dialect::kPostgres) {
    // The output goes beside the databases directory, not into it, so it cannot show up when a
    // test compares the files under databases.
    const std::string out_path = (dir_ / "out.sql").string();
    // O_TRUNC clears what an earlier Dump in the same test wrote, so script_ reflects the latest
    // run alone and an empty script_ means that this run wrote nothing.
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    Status dumped = DumpDatabase((dir_ / "databases").string(), name, dialect, fd, "out.sql");
    ::close(fd);
    script_ = ReadFileOrEmpty(out_path);
    return dumped;
  }

  TempDir dir_;
  std::string script_;
};

TEST_F(DumpCommandTest, WritesTheScriptAndLeavesTheDatabaseDirectoryAsItWas) {
  // One snapshot covers both dialects: it is compared after the second dump, so a file that either
  // run adds and leaves behind fails the test.
  const auto before = FilesUnder(dir_ / "databases");
  for (const Dialect dialect : {Dialect::kPostgres, Dialect::kSqlite}) {
    ASSERT_TRUE(Dump("main", dialect));
    EXPECT_THAT(script_, StartsWith("-- Kelvane dump of database main for "));
    EXPECT_THAT(script_,
                HasSubstr("INSERT INTO users (id, username, email, age, is_active) VALUES\n"
                          "(1, 'user1', 'user1@example.com', "));
  }
  EXPECT_EQ(FilesUnder(dir_ / "databases"), before);
}

TEST_F(DumpCommandTest, RefusesWhatItCannotReadAndWritesNothing) {
  WriteFileOrDie(dir_ / "databases/broken/meta.json", "{\"name\": \"broken\"}");
  WriteFileOrDie(dir_ / "databases/broken/t/meta.json",
                 "{\"name\": \"t\", \"columns\": [{\"name\": \"n\", \"type\": \"INT\", "
                 "\"primary_key\": false, \"unique\": false, \"not_null\": false}]}");
  // Both meta files are well formed, so this database fails only once its rows are checked: 1.5
  // does not fit the INT column n. Even that late, the output must still be empty.
  WriteFileOrDie(dir_ / "databases/broken/t/data.json", "[{\"n\": 1.5}]");
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"nope", "failed to read database meta: open " +
                   (dir_ / "databases/nope/meta.json").string() + ": no such file or directory"},
      {"broken",
       "failed to load table t: data validation failed for row 0 in table t: constraint "
       "violation in t.n - (type_mismatch) - value=1.5 - expected integer, got float with "
       "decimal: 1.5 - at row 0"},
      {"", "invalid database name ''"},
      {"..", "invalid database name '..'"},
      {"main/users", "invalid database name 'main/users'"},
  };
  for (const auto& c : cases) {
    const Status dumped = Dump(c.name);
    // Stops the test at a name that was wrongly accepted, because the next line reads error(),
    // which needs a failed status.
    ASSERT_FALSE(dumped.has_value()) << c.name;
    EXPECT_EQ(dumped.error().message(), c.error);
    EXPECT_EQ(script_, "") << c.name;
  }
}

TEST_F(DumpCommandTest, ADatabaseThatAnotherOwnerHoldsIsRefused) {
  // The lock object is a named local so that it is still alive while Dump runs below.
  Expected<storage::DirectoryLock> held =
      storage::DirectoryLock::Acquire((dir_ / "databases/main").string());
  ASSERT_TRUE(held.has_value());
  const Status dumped = Dump("main");
  ASSERT_FALSE(dumped.has_value());
  EXPECT_EQ(dumped.error().message(), "database is in use by another process");
  EXPECT_EQ(script_, "");
}

TEST_F(DumpCommandTest, NamesTheEngineCannotTakeStopTheDumpBeforeItStarts) {
  WriteFileOrDie(dir_ / "databases/clash/meta.json", "{\"name\": \"clash\"}");
  // The two directories differ only in letter case, so the test needs a file system that keeps
  // them apart.
  for (const std::string table : {"Users", "users"}) {
    WriteFileOrDie(dir_ / "databases/clash" / table / "meta.json",
                   "{\"name\": \"" + table + "\", \"columns\": []}");
  }
  const Status sqlite = Dump("clash", Dialect::kSqlite);
  ASSERT_FALSE(sqlite.has_value());
  EXPECT_EQ(sqlite.error().message(),
            "cannot dump for SQLite: tables \"Users\" and users differ only in letter case, which "
            "SQLite does not tell apart");
  EXPECT_EQ(script_, "");
  // The same files pass for PostgreSQL, where the quoted "Users" and the bare users are different
  // tables, so the refusal depends on the dialect.
  EXPECT_TRUE(Dump("clash", Dialect::kPostgres));
}

}  // namespace
}  // namespace kelvane::dump
