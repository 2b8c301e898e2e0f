#include "shell/shell.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "engine/engine.h"
#include "shell/line_reader.h"
#include "shell/shell_run.h"
#include "storage/index_builder.h"
#include "storage/loader.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"
#include "testing/table_rows.h"

namespace kelvane::shell {
namespace {

namespace fs = std::filesystem;

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : base_((dir_ / "databases").string()), registry_(base_) {
    fs::create_directories(base_);
  }

  void Seed() {
    const Status seeded = app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main");
    ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  }

  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
};

TEST_F(ShellTest, AnswersItsOwnCommandsAndSkipsBlankLines) {
  Seed();
  ASSERT_TRUE(registry_.Create("shop").has_value());
  const std::string printed = RunShell(registry_,
                                       "ls\n"
                                       "\n"
                                       " \t \xc2\xa0\n"
                                       "ls tables\n"
                                       "list\n"
                                       "USE shop\n"
                                       "ls tables\n"
                                       "exit\n"
                                       "ls\n");
  EXPECT_EQ(printed, std::string(kGreeting) +
                         "> Available databases:\n"
                         "  - main\n"
                         "  - shop\n"
                         "> > > Error listing tables: no database selected\n"
                         "> Available databases:\n"
                         "  - main\n"
                         "  - shop\n"
                         "> Switched to database 'shop'\n"
                         "> No tables found in current database.\n"
                         "> ");
}

TEST_F(ShellTest, ListsTablesOfTheSelectedDatabase) {
  Seed();
  const std::string printed = RunShell(registry_, "USE main\nls tables\n\\q\n");
  EXPECT_EQ(printed, std::string(kGreeting) +
                         "> Switched to database 'main'\n"
                         "> Available tables:\n"
                         "  - inventory\n"
                         "  - logs\n"
                         "  - order_items\n"
                         "  - orders\n"
                         "  - products\n"
                         "  - users\n"
                         "> ");
}

TEST_F(ShellTest, CommandsMatchOnlyExactly) {
  const std::string printed = RunShell(registry_, "exit \nEXIT\n ls\nLS\n");
  // Each goes to the engine, which finds no statement in it; the end of input then ends the
  // shell.
  std::size_t errors = 0;
  std::size_t position = 0;
  while ((position = printed.find("> Error: parse error: ", position)) != std::string::npos) {
    ++errors;
    ++position;
  }
  EXPECT_EQ(errors, 4u) << printed;
  EXPECT_TRUE(printed.starts_with(kGreeting)) << printed;
  EXPECT_TRUE(printed.ends_with("\n> ")) << printed;
}

TEST_F(ShellTest, ListsNothingInAnEmptyCatalogueAndReportsListingFailures) {
  EXPECT_EQ(RunShell(registry_, "ls\n"), std::string(kGreeting) + "> Available databases:\n> ");

  storage::Registry missing((dir_ / "nowhere").string());
  const std::string printed = RunShell(missing, "ls\n");
  EXPECT_TRUE(printed.starts_with(std::string(kGreeting) + "> Error listing databases: "))
      << printed;
}

TEST_F(ShellTest, PrintsStatementResultsAndErrors) {
  Seed();
  const std::string printed = RunShell(registry_,
                                       "SELECT id FROM users\n"
                                       "USE main\n"
                                       "SELECT id, username FROM users WHERE id <= 2\n"
                                       "SELECT id FROM users WHERE id > 100\n");
  EXPECT_EQ(printed, std::string(kGreeting) +
                         "> Error: no database selected. Use 'USE <database_name>' to select one\n"
                         "> Switched to database 'main'\n"
                         "> Returned 2 rows\n"
                         "id (INT)  username (TEXT)\n"
                         "---       ---\n"
                         "1         user1\n"
                         "2         user2\n"
                         "> Returned 0 rows\n"
                         "id (INT)\n"
                         "---\n"
                         "> ");
}

// On pipes and files each line is a statement, as it always was: no continuation prompt, no
// gathering, and the first line of a statement split over two lines runs alone.
TEST_F(ShellTest, OnAPipeEachLineIsOneStatementEvenWithoutItsSemicolon) {
  Seed();
  // What the second line gets on its own.
  const auto alone = engine::Engine(nullptr, &registry_).Execute("WHERE id = 3;");
  ASSERT_FALSE(alone.has_value());
  ASSERT_TRUE(alone.error().message().starts_with("parse error: ")) << alone.error().message();
  const std::string printed = RunShell(registry_,
                                       "USE main\n"
                                       "DELETE FROM orders\n"
                                       "WHERE id = 3;\n"
                                       "SELECT id FROM users WHERE id = 1;\n"
                                       "SELECT id FROM users\n"
                                       "\\q\n");
  EXPECT_EQ(printed,
            std::string(kGreeting) +
                "> Switched to database 'main'\n"
                "> DELETE 20\n"
                "> Error: " +
                alone.error().message() + "\n" +
                "> Returned 1 rows\nid (INT)\n---\n1\n"
                "> Returned 20 rows\nid (INT)\n---\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"
                "13\n14\n15\n16\n17\n18\n19\n20\n"
                "> ");
}

// Ctrl-C belongs to the program's stop signals on pipes: the shell never asks for it there.
TEST_F(ShellTest, OnAPipeTheShellLeavesSigintAlone) {
  const int in = memfd_create("shell-input", 0);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::write(in, "ls\n", 3), 3);
  ::lseek(in, 0, SEEK_SET);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  bool claimed = false;
  EXPECT_TRUE(
      Start(&registry_, ShellIo{.input_fd = in, .output = out, .claim_interrupts = [&claimed] {
                                  claimed = true;
                                  return -1;
                                }}));
  std::fclose(out);
  ::close(in);
  EXPECT_EQ(std::string(buffer, size), std::string(kGreeting) + "> Available databases:\n> ");
  std::free(buffer);
  EXPECT_FALSE(claimed);
}

TEST_F(ShellTest, AStopEndsTheShellBeforeTheNextLine) {
  Seed();
  const int stop = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  const ShellRun run = RunShellToEnd(registry_, "USE main\nls\n", stop);
  EXPECT_EQ(run.printed, std::string(kGreeting) + "> ");
  EXPECT_TRUE(run.ended_well);
  ::close(stop);
}

// A cut line may be half of what the user meant, so nothing after it runs; the session says so
// and reports a failed ending. A line exactly at the limit is no such line.
TEST_F(ShellTest, ALineOverTheLimitEndsTheSessionWithOneErrorLine) {
  Seed();
  std::string at_limit = "SELECT id FROM users WHERE id = 2";
  at_limit.resize(kMaxLineBytes - 1, ' ');  // its line feed makes kMaxLineBytes
  std::string over_limit = "DELETE FROM users WHERE id = 3";
  over_limit.resize(kMaxLineBytes, ' ');
  const std::string insert =
      "INSERT INTO users (username, email, is_active) VALUES ('late', 'late@example.org', true)\n";

  const ShellRun run = RunShellToEnd(
      registry_, "USE main\n" + at_limit + "\n" + over_limit + "\n" + insert + "exit\n");
  EXPECT_EQ(run.printed, std::string(kGreeting) +
                             "> Switched to database 'main'\n"
                             "> Returned 1 rows\nid (INT)\n---\n2\n"
                             "> Error: line exceeds 65536 bytes; session ended\n");
  EXPECT_FALSE(run.ended_well);
  // Neither the cut DELETE nor the INSERT after it ran.
  auto main = registry_.Get("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(kelvane::testing::SelectAll(*(*main)->FindTable("users")).size(), 20u);

  // Every other ending is a good one: exit, \q, the end of input (with or without a last line
  // feed).
  for (const std::string input : {"exit\n", "\\q\n", "", "ls tables", "USE main\n"}) {
    EXPECT_TRUE(RunShellToEnd(registry_, input).ended_well) << input;
  }
}

TEST_F(ShellTest, InvalidUtf8IsRepairedBeforeTheStatementRuns) {
  Seed();
  // Two names that differ only in bytes that are not UTF-8: both are stored as x<U+FFFD>, so the
  // second must collide with the first at once rather than at the next load.
  const std::string printed = RunShell(
      registry_,
      "USE main\n"
      "INSERT INTO users (username, email, is_active) VALUES ('x\xFF', 'a@example.org', true)\n"
      "INSERT INTO users (username, email, is_active) VALUES ('x\xFE', 'b@example.org', true)\n"
      "SELECT id FROM users WHERE username = 'x\xEF\xBF\xBD'\n"
      "SELECT id FROM users WHERE username = 'x\x80'\n");
  EXPECT_EQ(printed, std::string(kGreeting) +
                         "> Switched to database 'main'\n"
                         "> INSERT 1\n"
                         "> Error: execution error: constraint violation in users.username - "
                         "(unique) - value=x\xEF\xBF\xBD - duplicate value\n"
                         "> Returned 1 rows\n"
                         "id (INT)\n"
                         "---\n"
                         "21\n"
                         "> Returned 1 rows\n"
                         "id (INT)\n"
                         "---\n"
                         "21\n"
                         "> ");

  // Memory and disk agree: the database saves and loads again with the one repaired name.
  ASSERT_TRUE(registry_.SaveAll());
  // Read back beside the registry, which holds the database's directory lock.
  auto reloaded = storage::LoadDatabase(base_ + "/main");
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
  ASSERT_TRUE(storage::BuildDatabaseIndexes(**reloaded).has_value());
  engine::Engine engine(std::shared_ptr<storage::Database>(std::move(*reloaded)), &registry_);
  const auto rows = engine.Execute("SELECT id FROM users WHERE username = 'x\xEF\xBF\xBD'");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_TRUE(rows->rows.has_value());
  EXPECT_EQ(rows->rows->size(), 1u);
}

}  // namespace
}  // namespace kelvane::shell
