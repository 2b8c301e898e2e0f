/*
 * Checks how an Engine runs statements against a storage registry: which stage reports an error,
 * and when the selected database is kept or cleared. The fixture gives each test a fresh directory
 * with a seeded database main, and the tests build their own engines on the shared registry_.
 * Statements go through ErrorOf or MessageOf, which also check that they fail or succeed.
 * ListTables serves as the probe for the selection, since it fails when nothing is selected.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "e2e/temp_dir.h"
#include "storage/registry.h"

namespace kelvane::engine {
namespace {

namespace fs = std::filesystem;

// What a statement reports without a selection. ListTables has a shorter text, "no database
// selected", so the two are compared separately.
constexpr const char* kNoSelection =
    "no database selected. Use 'USE <database_name>' to select one";

// A catalogue holding the seeded database main, in a directory of its own.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : base_((dir_ / "databases").string()), registry_(base_) {
    fs::create_directories(base_);
    // The check below is an EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    const Status seeded = app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main");
    EXPECT_TRUE(seeded.has_value()) << seeded.error().message();
  }

  // The error text of a statement that must fail.
  static std::string ErrorOf(Engine& engine, std::string_view sql) {
    // The streamed message is evaluated just when the check fails, that is, when result does hold
    // a value; reading it from an error would be undefined.
    auto result = engine.Execute(sql);
    EXPECT_FALSE(result.has_value()) << sql << " succeeded with: " << result->message;
    return result ? "" : result.error().message();
  }

  // The message of a statement that must succeed.
  static std::string MessageOf(Engine& engine, std::string_view sql) {
    // As in ErrorOf, error() is reached just when the check has failed and there is an error to
    // read.
    auto result = engine.Execute(sql);
    EXPECT_TRUE(result.has_value()) << sql << " failed with: " << result.error().message();
    return result ? result->message : "";
  }

  // Sorts the names so that tests do not depend on the order ListTables returns. An error is
  // reported as a failure and gives an empty list.
  static std::vector<std::string> SortedTables(const Engine& engine) {
    auto tables = engine.ListTables();
    EXPECT_TRUE(tables.has_value()) << tables.error().message();
    std::vector<std::string> names = tables.value_or(std::vector<std::string>{});
    std::ranges::sort(names);
    return names;
  }

  // Must stay in byte order to compare equal with SortedTables: "order_items" comes before
  // "orders" because '_' (95) is less than 's' (115).
  const std::vector<std::string> kMainTables = {"inventory", "logs",     "order_items",
                                                "orders",    "products", "users"};

  // The order of these members matters: base_ is built from dir_ and registry_ from base_.
  // Destruction runs the other way, so the directory is removed after the registry has gone.
  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
};

// The prefix of an error tells which stage refused the statement. Running bad statements first
// without and then with a selection shows where the selection check sits between parsing and
// planning.
TEST_F(EngineTest, StagesNameThemselvesInOrder) {
  Engine engine(nullptr, &registry_);
  struct Case {
    const char* sql;
    const char* prefix;
  };
  // Without a selection: lexing and parsing come first, then the selection check.
  const Case unselected[] = {
      {"SELECT # FROM users", "lexer error: "},
      {"SELEKT * FROM users", "parse error: "},
      {"", "parse error: "},
      {" \t\n ", "parse error: "},
      {"EXIT", "parse error: "},
      {"SELECT * FROM nosuchtable", kNoSelection},
      {"INSERT INTO users (username) VALUES ('x')", kNoSelection},
      {"UPDATE users SET age = 1", kNoSelection},
      {"DELETE FROM users", kNoSelection},
  };
  for (const Case& c : unselected) {
    // The loop checks every case on the same source line, so the trace names the statement that
    // failed.
    SCOPED_TRACE(c.sql);
    EXPECT_TRUE(ErrorOf(engine, c.sql).starts_with(c.prefix));
  }
  // The loop compares prefixes; this pins the whole text.
  EXPECT_EQ(ErrorOf(engine, "SELECT * FROM users"), kNoSelection);

  // The cases below would stop at the selection check without this, hence ASSERT.
  ASSERT_EQ(MessageOf(engine, "USE main"), "Switched to database 'main'");
  // One step further with each stage: two values for one column fail in planning, while the row
  // with id 1 passes planning and fails in execution.
  const Case selected[] = {
      {"SELECT # FROM users", "lexer error: "},
      {"SELECT * FROM", "parse error: "},
      {"SELECT * FROM nosuchtable", "planning error: "},
      {"INSERT INTO users (username) VALUES ('a', 'b')", "planning error: "},
      {"INSERT INTO users (id, username, email, is_active) VALUES (1, 'dup', 'dup@x.org', true)",
       "execution error: "},
      {"USE nosuchdb", "failed to load database 'nosuchdb': "},
  };
  for (const Case& c : selected) {
    SCOPED_TRACE(c.sql);
    EXPECT_TRUE(ErrorOf(engine, c.sql).starts_with(c.prefix));
  }
  // Columns count from 1: "SELECT " fills columns 1 to 7, so '#' is at 8.
  EXPECT_EQ(ErrorOf(engine, "SELECT # FROM users"),
            "lexer error: illegal token at line 1, col 8: #");
}

TEST_F(EngineTest, UseSelectsAndAFailedUseKeepsTheSelection) {
  Engine engine(nullptr, &registry_);
  // Asserted first, because error() may be called just on a result that holds no value.
  ASSERT_FALSE(engine.ListTables().has_value());
  EXPECT_EQ(engine.ListTables().error().message(), "no database selected");

  auto use = engine.Execute("USE main");
  ASSERT_TRUE(use.has_value());
  EXPECT_EQ(use->message, "Switched to database 'main'");
  // USE returns a message alone: columns, metadata and rows are unset, not merely empty.
  EXPECT_FALSE(use->columns.has_value());
  EXPECT_FALSE(use->metadata.has_value());
  EXPECT_FALSE(use->rows.has_value());
  EXPECT_EQ(use->rows_affected, 0);
  EXPECT_EQ(use->error, "");
  EXPECT_EQ(SortedTables(engine), kMainTables);

  const std::string failed = ErrorOf(engine, "USE nosuchdb");
  EXPECT_TRUE(failed.starts_with("failed to load database 'nosuchdb': ")) << failed;
  // The rest is the registry's own text, unchanged.
  auto direct = registry_.Get("nosuchdb");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(failed, "failed to load database 'nosuchdb': " + direct.error().message());

  // The failed USE left main selected, and the SELECT below shows that its rows can still be read.
  EXPECT_EQ(SortedTables(engine), kMainTables);
  auto select = engine.Execute("SELECT id FROM users WHERE id = 3");
  ASSERT_TRUE(select.has_value()) << select.error().message();
  EXPECT_EQ(select->message, "Returned 1 rows");
}

// The registry is called directly with the same name to get the text the engine must pass on, so
// the test does not fix the registry's wording.
TEST_F(EngineTest, CreateDoesNotSelectAndPassesRegistryErrorsUnchanged) {
  Engine engine(nullptr, &registry_);
  EXPECT_EQ(MessageOf(engine, "CREATE DATABASE shop"), "Database 'shop' created");
  // Creating shop left the engine without a selection; the check at the end shows that CREATE does
  // not move an existing one either.
  EXPECT_EQ(engine.ListTables().error().message(), "no database selected");

  ASSERT_EQ(MessageOf(engine, "USE main"), "Switched to database 'main'");
  const std::string again = ErrorOf(engine, "CREATE DATABASE shop");
  const Status direct = registry_.Create("shop");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(again, direct.error().message());
  EXPECT_EQ(MessageOf(engine, "CREATE DATABASE store"), "Database 'store' created");
  EXPECT_EQ(SortedTables(engine), kMainTables);
}

TEST_F(EngineTest, DroppingTheSelectedDatabaseClearsTheSelection) {
  Engine engine(nullptr, &registry_);
  ASSERT_EQ(MessageOf(engine, "CREATE DATABASE shop"), "Database 'shop' created");
  ASSERT_EQ(MessageOf(engine, "CREATE DATABASE other"), "Database 'other' created");
  ASSERT_EQ(MessageOf(engine, "USE shop"), "Switched to database 'shop'");
  EXPECT_TRUE(engine.ListTables().has_value());

  // Another database, and a name that differs only in letter case, leave the selection.
  EXPECT_EQ(MessageOf(engine, "DROP DATABASE other"), "Database 'other' dropped");
  (void)engine.Execute("DROP DATABASE SHOP");
  // The result of dropping SHOP is discarded, so it may succeed or fail; what counts is that shop
  // is still selected.
  EXPECT_TRUE(engine.ListTables().has_value());

  EXPECT_EQ(MessageOf(engine, "DROP DATABASE shop"), "Database 'shop' dropped");
  EXPECT_EQ(ErrorOf(engine, "SELECT * FROM users"), kNoSelection);
  EXPECT_EQ(engine.ListTables().error().message(), "no database selected");
  // The drop also removes the directory on disk, not just the registry's knowledge of it.
  EXPECT_FALSE(fs::exists(fs::path(base_) / "shop"));
}

TEST_F(EngineTest, AFailedDropOfTheSelectedDatabaseStillClearsIt) {
  Engine engine(nullptr, &registry_);
  ASSERT_EQ(MessageOf(engine, "CREATE DATABASE shop"), "Database 'shop' created");
  ASSERT_EQ(MessageOf(engine, "USE shop"), "Switched to database 'shop'");
  // Removing the directory behind the registry's back makes the DROP below fail.
  fs::remove_all(fs::path(base_) / "shop");

  const std::string failed = ErrorOf(engine, "DROP DATABASE shop");
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(engine.ListTables().error().message(), "no database selected");
}

// A rename clears the selection instead of following the new name, so the database has to be
// selected again. The row inserted beforehand shows that the contents moved with it.
TEST_F(EngineTest, RenamingTheSelectedDatabaseClearsItAndKeepsItsRows) {
  Engine engine(nullptr, &registry_);
  ASSERT_EQ(MessageOf(engine, "USE main"), "Switched to database 'main'");
  ASSERT_EQ(MessageOf(engine,
                      "INSERT INTO users (username, email, is_active) VALUES ('zed', "
                      "'zed@example.org', true)"),
            "INSERT 1");

  EXPECT_EQ(MessageOf(engine, "ALTER DATABASE main RENAME TO store"),
            "Database renamed from 'main' to 'store'");
  EXPECT_EQ(ErrorOf(engine, "SELECT * FROM users"), kNoSelection);

  ASSERT_EQ(MessageOf(engine, "USE store"), "Switched to database 'store'");
  auto zed = engine.Execute("SELECT username FROM users WHERE username = 'zed'");
  ASSERT_TRUE(zed.has_value()) << zed.error().message();
  EXPECT_EQ(zed->message, "Returned 1 rows");

  // A failed rename of the selected database clears the selection all the same.
  const std::string failed = ErrorOf(engine, "ALTER DATABASE store RENAME TO store");
  // Renaming store to its own name is the failure used here.
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(engine.ListTables().error().message(), "no database selected");
}

TEST_F(EngineTest, RenamingAnotherDatabaseKeepsTheSelection) {
  Engine engine(nullptr, &registry_);
  ASSERT_EQ(MessageOf(engine, "CREATE DATABASE shop"), "Database 'shop' created");
  ASSERT_EQ(MessageOf(engine, "USE main"), "Switched to database 'main'");
  EXPECT_EQ(MessageOf(engine, "ALTER DATABASE shop RENAME TO store"),
            "Database renamed from 'shop' to 'store'");
  EXPECT_EQ(SortedTables(engine), kMainTables);
}

TEST_F(EngineTest, SelectionIsComparedByTheNameInTheDatabaseMetadata) {
  // A copy of main under another directory name still calls itself main.
  fs::copy(fs::path(base_) / "main", fs::path(base_) / "copy", fs::copy_options::recursive);
  Engine engine(nullptr, &registry_);
  // The message repeats the name from the statement, not the "main" held in the metadata.
  ASSERT_EQ(MessageOf(engine, "USE copy"), "Switched to database 'copy'");
  auto dropped = engine.Execute("DROP DATABASE copy");
  ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
  // The statement named "copy", the selected database is "main": the selection stays.
  EXPECT_EQ(SortedTables(engine), kMainTables);
}

// Both engines share one registry but each has its own selection, so a drop through a clears a's
// and leaves b working on the database it had already selected.
TEST_F(EngineTest, AnEngineKeepsADatabaseAnotherEngineDropped) {
  Engine a(nullptr, &registry_);
  Engine b(nullptr, &registry_);
  ASSERT_EQ(MessageOf(a, "USE main"), "Switched to database 'main'");
  ASSERT_EQ(MessageOf(b, "USE main"), "Switched to database 'main'");
  EXPECT_EQ(MessageOf(a, "DROP DATABASE main"), "Database 'main' dropped");
  EXPECT_EQ(a.ListTables().error().message(), "no database selected");

  EXPECT_EQ(MessageOf(b,
                      "INSERT INTO users (username, email, is_active) VALUES ('zed', "
                      "'zed@example.org', true)"),
            "INSERT 1");
  auto users = b.Execute("SELECT id FROM users");
  ASSERT_TRUE(users.has_value()) << users.error().message();
  // The 20 seeded users and the one just inserted.
  EXPECT_EQ(users->message, "Returned 21 rows");
}

}  // namespace
}  // namespace kelvane::engine
