// The table made by hand as the README shows it, step by step, then used from the shell.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/program.h"
#include "e2e/transcript.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::RunKelvane;
using testing::TempDir;
using testing::WithoutLogLines;
using testing::WriteFileOrDie;
namespace fs = std::filesystem;

// Creates a database with one run of the program, writes a table's two files into it by hand, and
// has a second run load, extend and query that table. The runs share nothing but the directory, so
// the second sees the table only through its files. The files are read once more at the end to
// check what that run saved.
TEST(HandmadeTableTest, TheReadmeStepsGiveAWorkingTable) {
  const TempDir dir;
  ASSERT_EQ(RunKelvane({"-seq", ""}, dir.path(), "CREATE DATABASE shop\n").exit_status, 0);
  fs::create_directories(dir / "databases/shop/notes");
  // last_insert_id agrees with the one row in data.json, whose id is 1, so the next insert takes
  // 2.
  WriteFileOrDie(dir / "databases/shop/notes/meta.json",
                 R"({
  "name": "notes",
  "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true,
     "not_null": true, "auto_increment": true},
    {"name": "title", "type": "TEXT", "primary_key": false, "unique": true,
     "not_null": true},
    {"name": "due", "type": "DATE", "primary_key": false, "unique": false,
     "not_null": false}
  ],
  "last_insert_id": 1
})");
  WriteFileOrDie(dir / "databases/shop/notes/data.json",
                 R"([
  {"id": 1, "title": "buy milk", "due": "2026-01-20"}
])");

  // The log level keeps info records out, as the output is compared whole. Of the due dates,
  // 2026-01-20 lies before 2026-01-31 and 2026-02-01 does not, so one row comes back.
  const ProgramRun run =
      RunKelvane({"-seq", "", "-log-level", "warn"}, dir.path(),
                 "USE shop\n"
                 "INSERT INTO notes (title, due) VALUES ('call Bo', DATE '2026-02-01')\n"
                 "SELECT * FROM notes WHERE due < '2026-01-31'\n"
                 "INSERT INTO notes (title) VALUES ('buy milk')\n");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Starting Kelvane application...\n"
            "Welcome to Ravlin\n"
            "Type 'exit' or '\\q' to quit.\n"
            "> Switched to database 'shop'\n"
            "> INSERT 1\n"
            "> Returned 1 rows\n"
            "id (INT)  title (TEXT)  due (DATE)\n"
            "---       ---           ---\n"
            "1         buy milk      2026-01-20\n"
            "> Error: execution error: constraint violation in notes.title - (unique) - "
            "value=buy milk - duplicate value\n"
            "> ");
  // The input has no exit line, so the end of input alone must lead to the save. 'call Bo' took id
  // 2 and the refused row 3.
  const std::string saved = ReadFileOrEmpty(dir / "databases/shop/notes/data.json");
  EXPECT_NE(saved.find("\"title\": \"call Bo\""), std::string::npos) << saved;
  // The refused insert used up a number all the same.
  EXPECT_NE(ReadFileOrEmpty(dir / "databases/shop/notes/meta.json").find("\"last_insert_id\": 3"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane
