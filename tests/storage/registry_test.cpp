/*
 * Runs Registry against real directories in a temporary folder and checks error texts, log events
 * and the files left behind. Most tests write a database straight to disk, then load, rename, drop
 * or save it through the registry. Changes to a loaded database stay in memory until a save, which
 * several tests use to tell whether one took place. A second Registry over the same folder plays
 * the part of another process competing for the directory locks.
 */
#include "storage/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/error_text.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/table_rows.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::WriteFileOrDie;
using value::Row;
namespace fs = std::filesystem;

// The sequence of 2 matches the two rows of kTwoUsers, so the next inserted user gets id 3. The
// unique username is what the duplicate-row tests violate.
constexpr char kUsersMeta[] = R"({
  "name": "users",
  "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true,
     "auto_increment": true},
    {"name": "username", "type": "TEXT", "primary_key": false, "unique": true, "not_null": true}
  ],
  "last_insert_id": 2
})";

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : registry_((temp_ / "databases").string()) {}

  // A database `name` with a users table holding `data`.
  void MakeDatabase(const std::string& name, const std::string& data) {
    // Writes the files without going through the registry, so the database exists on disk but is
    // not loaded. The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
    WriteFileOrDie(Path(name + "/meta.json"), R"({"name": ")" + name + R"(", "version": 1})");
    WriteFileOrDie(Path(name + "/users/meta.json"), kUsersMeta);
    WriteFileOrDie(Path(name + "/users/data.json"), data);
  }

  fs::path Path(const std::string& relative) const { return temp_.path() / "databases" / relative; }

  // The order matters: registry_ is built from temp_'s path, and being declared later it is
  // destroyed first, while the folder still exists.
  kelvane::testing::TempDir temp_;
  Registry registry_;
};

// A directory held open by the test itself.
struct OpenDirectory {
  // If the open fails, fd is -1 and the destructor closes nothing, so a test must check fd before
  // relying on it.
  explicit OpenDirectory(const fs::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenDirectory() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time.
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  const int fd;
};

constexpr char kTwoUsers[] = R"([{"id": 1, "username": "ann"}, {"id": 2, "username": "bob"}])";

TEST_F(RegistryTest, GetLoadsOnceBuildsIndexesAndSharesTheDatabase) {
  MakeDatabase("main", kTwoUsers);
  ScopedLogCapture logs;
  // Each thread writes only its own slot and the vector is not resized while they run, so no lock
  // is needed. A failed Get leaves its slot null.
  std::vector<std::shared_ptr<Database>> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto database = registry_.Get("main");
      if (database.has_value()) seen[i] = *database;
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  // Equal pointers show that the threads share one object, and the single log event shows that the
  // racing calls did not each load it.
  for (const auto& database : seen) EXPECT_EQ(database, seen[0]);
  EXPECT_EQ(logs.EventsWithMessage("Database loaded successfully").size(), 1u);
  EXPECT_TRUE(seen[0]->FindTable("users")->HasIndex("username"));
}

TEST_F(RegistryTest, FailedLoadLeavesNothingAndCanBeRetried) {
  auto missing = registry_.Get("shop");
  EXPECT_EQ(ErrorText(missing), "failed to read database meta: open " +
                                    Path("shop/meta.json").string() +
                                    ": no such file or directory");
  // The name is free after the failed Get, and the next Get reads the disk again instead of
  // repeating the earlier error.
  ASSERT_EQ(ErrorText(registry_.Create("shop")), "<ok>");
  auto created = registry_.Get("shop");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_TRUE(((*created)->TableCount() == 0));
}

TEST_F(RegistryTest, IndexFailureIsPrefixedAndNothingIsKept) {
  // Both rows parse, but they share a username, so the load gets as far as building the unique
  // index and fails there.
  MakeDatabase("dup", R"([{"id": 1, "username": "ann"}, {"id": 2, "username": "ann"}])");
  EXPECT_EQ(ErrorText(registry_.Get("dup")),
            "failed to build indexes: failed to build indexes for table users: constraint "
            "violation in users.username - (unique) - value=ann - duplicate value");
  // Not loaded: creating the name is refused by the disk, not by the registry.
  EXPECT_EQ(ErrorText(registry_.Create("dup")), "database 'dup' already exists");
}

TEST_F(RegistryTest, CreateRefusesLoadedAndExistingNames) {
  MakeDatabase("main", kTwoUsers);
  EXPECT_EQ(ErrorText(registry_.Create("main")), "database 'main' already exists");
  ASSERT_TRUE(registry_.Get("main").has_value());
  // The suffix tells the two refusals apart: with it the registry knows the name as loaded,
  // without it the directory was found on disk.
  EXPECT_EQ(ErrorText(registry_.Create("main")), "database 'main' already exists (loaded)");
}

TEST_F(RegistryTest, DropForgetsTheDatabaseEvenWhenItsDirectoryIsGone) {
  MakeDatabase("main", kTwoUsers);
  auto database = registry_.Get("main");
  ASSERT_TRUE(database.has_value());
  // Takes the directory away behind the registry's back, so Drop has nothing to delete and reports
  // an error, yet must still forget its entry.
  fs::remove_all(Path("main"));
  EXPECT_EQ(ErrorText(registry_.Drop("main")), "database 'main' does not exist");
  // No longer loaded: shutdown does not write it back, and the name is free.
  EXPECT_TRUE(registry_.SaveAll());
  EXPECT_FALSE(fs::exists(Path("main")));
  EXPECT_EQ(ErrorText(registry_.Create("main")), "<ok>");
}

TEST_F(RegistryTest, RenameSavesTheLoadedDatabaseFirst) {
  MakeDatabase("a", kTwoUsers);
  auto database = registry_.Get("a");
  ASSERT_TRUE(database.has_value());
  // This row exists only in memory, so it reaches the renamed database only if Rename saves first.
  ASSERT_EQ(ErrorText((*database)->FindTable("users")->Insert(Row{{"username", "cy"}})), "<ok>");
  ASSERT_EQ(ErrorText(registry_.Rename("a", "b")), "<ok>");
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_TRUE(ReadFileOrEmpty(Path("b/meta.json")).starts_with("{\n  \"name\": \"b\",\n"));

  auto renamed = registry_.Get("b");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
  // The test still holds the old object, so its address cannot have been reused and differing
  // pointers do mean a fresh load from the new directory.
  EXPECT_NE(*renamed, *database);
  const auto rows = kelvane::testing::SelectAll(*(*renamed)->FindTable("users"));
  ASSERT_EQ(rows.size(), 3u);
  // The stored sequence was 2, so the inserted row got 3, and both the row and the sequence came
  // through the save and reload.
  EXPECT_EQ(*rows[2].Get("id"), value::Value(3));
  EXPECT_EQ((*renamed)->FindTable("users")->LastInsertId(), 3);
  // Only the first 29 characters, the fixed prefix, are compared; the rest holds the temporary
  // path.
  EXPECT_EQ(ErrorText(registry_.Get("a")).substr(0, 29), "failed to read database meta:");
}

TEST_F(RegistryTest, RenameStopsWhenTheSaveFails) {
  MakeDatabase("a", kTwoUsers);
  ASSERT_TRUE(registry_.Get("a").has_value());
  // Without the table's directory the save cannot write its temp file, which makes the rename fail
  // at its first stage.
  fs::remove_all(Path("a/users"));
  const std::string text = ErrorText(registry_.Rename("a", "b"));
  EXPECT_TRUE(text.starts_with(
      "failed to save database before rename: failed to save table users: failed to write temp "
      "file meta.json for table users: "))
      << text;
  EXPECT_TRUE(fs::exists(Path("a")));
  EXPECT_FALSE(fs::exists(Path("b")));
  // The failed rename also leaves the database loaded under its old name, as the suffix shows.
  EXPECT_EQ(ErrorText(registry_.Create("a")), "database 'a' already exists (loaded)");
}

TEST_F(RegistryTest, RenameOfUnloadedDatabaseOnlyMovesIt) {
  MakeDatabase("a", kTwoUsers);
  ASSERT_EQ(ErrorText(registry_.Rename("a", "b")), "<ok>");
  // The data file is the same byte for byte, so the rename did not load the tables and write them
  // out again.
  EXPECT_EQ(ReadFileOrEmpty(Path("b/users/data.json")), kTwoUsers);
  EXPECT_EQ(ErrorText(registry_.Rename("a", "c")), "database 'a' does not exist");
}

TEST_F(RegistryTest, SaveAllGoesOnPastAFailure) {
  MakeDatabase("a", kTwoUsers);
  MakeDatabase("b", kTwoUsers);
  auto a = registry_.Get("a");
  auto b = registry_.Get("b");
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_EQ(ErrorText((*b)->FindTable("users")->Insert(Row{{"username", "new"}})), "<ok>");
  fs::remove_all(Path("a/users"));
  ScopedLogCapture logs;
  // One failure makes the whole result false, but b's new row below must still have reached the
  // disk.
  EXPECT_FALSE(registry_.SaveAll());
  const auto failed = logs.EventsWithMessage("failed to save database");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].Attr("name"), "a");
  EXPECT_TRUE(failed[0].Attr("error").starts_with("failed to save table users: "))
      << failed[0].Attr("error");
  EXPECT_NE(ReadFileOrEmpty(Path("b/users/data.json")).find("\"new\""), std::string::npos);
}

// A second registry over the same folder meets the directory locks exactly as another process
// would: flock locks conflict between open descriptors, whichever process holds them.
TEST_F(RegistryTest, ADatabaseHeldElsewhereCannotBeLoadedDroppedOrRenamed) {
  MakeDatabase("main", kTwoUsers);
  auto held = registry_.Get("main");
  ASSERT_TRUE(held.has_value()) << held.error().message();
  // The unsaved row serves as a marker: it must be missing from the file while the other registry
  // is refused, and appear once the holder saves.
  ASSERT_EQ(ErrorText((*held)->FindTable("users")->Insert(Row{{"username", "cy"}})), "<ok>");

  Registry other((temp_ / "databases").string());
  EXPECT_EQ(ErrorText(other.Get("main")), "database is in use by another process");
  EXPECT_EQ(ErrorText(other.Drop("main")), "database is in use by another process");
  EXPECT_EQ(ErrorText(other.Rename("main", "moved")), "database is in use by another process");
  // Nothing changed: the directory is where it was, and the other registry did not load it.
  EXPECT_EQ(ReadFileOrEmpty(Path("main/users/data.json")), kTwoUsers);
  EXPECT_FALSE(fs::exists(Path("moved")));
  EXPECT_EQ(ErrorText(other.Create("main")), "database 'main' already exists");
  // The refused calls left nothing loaded in the other registry, so it has nothing to save and
  // succeeds.
  EXPECT_TRUE(other.SaveAll());

  // The holder still owns it: within this registry a second Get shares the one object, and the
  // save writes its changes.
  auto again = registry_.Get("main");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *held);
  EXPECT_TRUE(registry_.SaveAll());
  EXPECT_NE(ReadFileOrEmpty(Path("main/users/data.json")).find("\"cy\""), std::string::npos);
}

TEST_F(RegistryTest, TheLockIsKeptAcrossARenameAndReleasedByADrop) {
  MakeDatabase("a", kTwoUsers);
  ASSERT_TRUE(registry_.Get("a").has_value());
  ASSERT_EQ(ErrorText(registry_.Rename("a", "b")), "<ok>");

  Registry other((temp_ / "databases").string());
  // A flock lock belongs to the open directory, not to its path, so it still holds under the new
  // name.
  EXPECT_EQ(ErrorText(other.Get("b")), "database is in use by another process");
  EXPECT_EQ(ErrorText(other.Rename("b", "c")), "database is in use by another process");
  // This registry loads the moved database under the lock it kept.
  auto renamed = registry_.Get("b");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
  EXPECT_EQ(kelvane::testing::SelectAll(*(*renamed)->FindTable("users")).size(), 2u);

  // Renamed again while loaded, then dropped: the lock goes with the directory.
  ASSERT_EQ(ErrorText(registry_.Rename("b", "c")), "<ok>");
  EXPECT_EQ(ErrorText(other.Drop("c")), "database is in use by another process");
  // Opened before the drop, so that the removed directory's lock can still be tried afterwards.
  const OpenDirectory witness(Path("c"));
  ASSERT_GE(witness.fd, 0);
  // LOCK_NB makes the attempt fail at once instead of waiting for the registry to let go.
  EXPECT_NE(::flock(witness.fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(ErrorText(registry_.Drop("c")), "<ok>");
  EXPECT_FALSE(fs::exists(Path("c")));
  // The path is gone, but the witness descriptor still refers to the removed directory, so getting
  // the lock now proves that the drop released it.
  EXPECT_EQ(::flock(witness.fd, LOCK_EX | LOCK_NB), 0);
}

TEST_F(RegistryTest, OnlyALoadedDatabaseKeepsItsLock) {
  MakeDatabase("a", kTwoUsers);
  MakeDatabase("dup", R"([{"id": 1, "username": "ann"}, {"id": 2, "username": "ann"}])");
  Registry other((temp_ / "databases").string());

  // A load that fails, a rename and a drop lock only while they run.
  EXPECT_TRUE(ErrorText(registry_.Get("dup")).starts_with("failed to build indexes: "));
  // The second registry reaches the same index error instead of being told the database is in use,
  // so the first one's failed load gave up its lock.
  EXPECT_TRUE(ErrorText(other.Get("dup")).starts_with("failed to build indexes: "));
  ASSERT_EQ(ErrorText(registry_.Rename("a", "b")), "<ok>");
  // Loading b here shows that renaming an unloaded database left no lock behind. From now on the
  // other registry holds b, which is why the drop below is refused.
  ASSERT_TRUE(other.Get("b").has_value());
  EXPECT_EQ(ErrorText(registry_.Drop("b")), "database is in use by another process");
  EXPECT_EQ(ErrorText(registry_.Drop("dup")), "<ok>");

  // A registry's end releases what it held (as a process's end does).
  {
    Registry short_lived((temp_ / "databases").string());
    MakeDatabase("e", kTwoUsers);
    ASSERT_TRUE(short_lived.Get("e").has_value());
    EXPECT_EQ(ErrorText(registry_.Get("e")), "database is in use by another process");
  }
  // The same call was refused inside the block; the only change since is that short_lived has been
  // destroyed.
  EXPECT_EQ(ErrorText(registry_.Get("e")), "<ok>");
}

TEST_F(RegistryTest, ListShowsDatabasesOnDisk) {
  // Created in reverse order, so the expected list shows that names come back sorted; neither
  // database has been loaded.
  MakeDatabase("b", "[]");
  MakeDatabase("a", "[]");
  auto names = registry_.List();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kelvane::storage
