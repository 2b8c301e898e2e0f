// The native dump read back by Kelvane itself: `kelvane -dump DB -dialect kelvane` piped into a
// fresh shell in another directory gives back the same tables, columns, flags, indexes, rows (in
// stored order, every value of its own kind, floats to the bit) and last_insert_id, less what
// the dump says it changes: keys beyond the schema are left out, a column type that no statement
// declares and a TIME column holding values other than times of day become TEXT, and a table
// keeps at most one primary key.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "base/file_io.h"
#include "base/shared_mutex.h"
#include "dump/script_writer.h"
#include "dump_load/random_database.h"
#include "e2e/program.h"
#include "shell/line_reader.h"
#include "storage/database.h"
#include "storage/loader.h"
#include "testing/temp_dir.h"
#include "value/cell.h"
#include "value/column_type.h"
#include "value/validators.h"

namespace kelvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using testing::TempDir;

// The script's lines must fit the shell's.
static_assert(dump::kMaxKelvaneLineBytes == shell::kMaxLineBytes);

std::unique_ptr<storage::Database> Load(const std::string& path) {
  Expected<std::unique_ptr<storage::Database>> database = storage::LoadDatabase(path);
  EXPECT_TRUE(database.has_value()) << path << ": " << database.error().message();
  return database ? std::move(*database) : nullptr;
}

// Whether every live row of `table` holds a value in `slot`, none of them `refused`.
bool FillsEveryRowUnsafe(const storage::Table& table, std::size_t slot,
                         std::optional<std::int64_t> refused = std::nullopt)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  for (storage::RowId id = 0; id < table.RowIdLimitUnsafe(); ++id) {
    if (!table.IsLiveUnsafe(id)) continue;
    const value::Cell& cell = table.CellUnsafe(id, slot);
    if (cell.is_absent() || cell.is_null()) return false;
    if (refused && cell.is_int() && cell.AsInt() == *refused) return false;
  }
  return true;
}

// The type the restored column must have.
std::string ExpectedTypeUnsafe(const storage::Table& table, const storage::Column& column)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  const std::string type = column.type.name();
  if (value::ResolveType(type) == value::TypeId::kOther) return "TEXT";
  if (type != "TIME") return type;
  const std::size_t slot = *table.FindSlot(column.name);
  for (storage::RowId id = 0; id < table.RowIdLimitUnsafe(); ++id) {
    if (!table.IsLiveUnsafe(id)) continue;
    const value::Cell& cell = table.CellUnsafe(id, slot);
    if (cell.is_text() && !value::IsTimeOfDay(cell.AsText())) return "TEXT";
  }
  return type;
}

// A cell in a form that tells every kind and value apart, floats by their bits.
std::string CellText(const value::Cell& cell) {
  if (cell.is_absent() || cell.is_null()) return "absent";
  if (cell.is_float()) {
    return "float " + std::to_string(std::bit_cast<std::uint64_t>(cell.AsFloat()));
  }
  std::string text;
  value::AppendCell(&text, cell);
  return std::string(value::TypeName(cell)) + " " + text;
}

// Adds a failure for every way `restored` differs from `original`.
void ExpectSameTable(const storage::Table& original, const storage::Table& restored) {
  SCOPED_TRACE("table " + original.name());
  ReaderLock original_lock(original.mutex());
  ReaderLock restored_lock(restored.mutex());
  const std::vector<storage::Column>& columns = original.schema().columns;
  const std::vector<storage::Column>& got = restored.schema().columns;
  ASSERT_EQ(got.size(), columns.size());

  // The one primary key: the auto-increment column when it keeps its flag, else the first
  // primary-key column, when every row fills it.
  const storage::Column* auto_column = original.schema().GetAutoIncrementColumn();
  std::optional<std::string> auto_increment;
  if (auto_column != nullptr && auto_column->type.name() == "INT" &&
      FillsEveryRowUnsafe(original, *original.FindSlot(auto_column->name),
                          std::numeric_limits<std::int64_t>::min())) {
    auto_increment = auto_column->name;
  }
  std::optional<std::string> key = auto_increment;
  if (!key) {
    for (const storage::Column& column : columns) {
      if (!column.primary_key) continue;
      if (FillsEveryRowUnsafe(original, *original.FindSlot(column.name))) key = column.name;
      break;
    }
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const storage::Column& want = columns[i];
    SCOPED_TRACE("column " + want.name);
    EXPECT_EQ(got[i].name, want.name);
    EXPECT_EQ(got[i].type.name(), ExpectedTypeUnsafe(original, want));
    const bool primary_key = key == want.name;
    EXPECT_EQ(got[i].primary_key, primary_key);
    EXPECT_EQ(got[i].unique, want.unique || want.primary_key);
    EXPECT_EQ(got[i].not_null, want.not_null || primary_key);
    EXPECT_EQ(got[i].auto_increment, auto_increment == want.name);
  }

  std::vector<std::vector<std::string>> want_rows;
  std::vector<std::vector<std::string>> got_rows;
  for (const storage::Table* table : {&original, &restored}) {
    auto& rows = table == &original ? want_rows : got_rows;
    table->ForEachRowUnsafe([&](storage::RowId id) ABSL_NO_THREAD_SAFETY_ANALYSIS {
      std::vector<std::string>& row = rows.emplace_back();
      for (const storage::Column& column : columns) {
        row.push_back(CellText(table->CellUnsafe(id, *table->FindSlot(column.name))));
      }
      // Keys beyond the schema are left out.
      if (table == &restored) {
        for (std::size_t slot = 0; slot < table->slot_count(); ++slot) {
          if (table->is_extra_slot(slot)) row.push_back(CellText(table->CellUnsafe(id, slot)));
        }
      }
    });
  }
  EXPECT_EQ(got_rows, want_rows);
  EXPECT_EQ(restored.LastInsertIdUnsafe(), original.LastInsertIdUnsafe());

  std::vector<std::pair<std::string, std::string>> want_indexes;
  std::vector<std::pair<std::string, std::string>> got_indexes;
  for (const storage::IndexMeta& index : original.CreatedIndexesUnsafe()) {
    want_indexes.emplace_back(index.name, index.column);
  }
  for (const storage::IndexMeta& index : restored.CreatedIndexesUnsafe()) {
    got_indexes.emplace_back(index.name, index.column);
  }
  EXPECT_EQ(got_indexes, want_indexes);
}

class KelvaneRoundTripTest : public ::testing::Test {
 protected:
  std::string SourceBase() const { return (source_ / "databases").string(); }

  // Runs `input` in a shell in `dir`; fails the test on any error the shell prints.
  static void RunShell(const TempDir& dir, const std::string& input,
                       const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"-log-level", "warn", "-seq", ""};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun run = testing::RunKelvane(args, dir.path(), input, std::chrono::seconds(240));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("Error"))) << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr("level=WARN"))) << run.out;
  }

  // Dumps `name` from the source directory, feeds the script (after `before`) to a fresh shell
  // in the target directory and compares the database there with the source's.
  void RoundTrip(const std::string& name, const std::string& before = "",
                 const std::vector<std::string>& options = {}) {
    const ProgramRun dump =
        testing::RunKelvane({"-dump", name, "-dialect", "kelvane"}, source_.path(), std::nullopt,
                            std::chrono::seconds(240));
    ASSERT_EQ(dump.exit_status, 0) << dump.err;
    // One statement a line, every line within the shell's limit.
    std::size_t start = 0;
    while (start < dump.out.size()) {
      const std::size_t end = dump.out.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "the script ends without a line feed";
      EXPECT_LT(end - start + 1, shell::kMaxLineBytes);
      start = end + 1;
    }
    RunShell(target_, before + dump.out, options);

    const std::unique_ptr<storage::Database> original = Load(JoinPath(SourceBase(), name));
    const std::unique_ptr<storage::Database> restored =
        Load((target_ / "databases" / name).string());
    ASSERT_TRUE(original && restored);
    std::vector<std::string> expected_tables;
    for (const std::shared_ptr<storage::Table>& table : original->Tables()) {
      if (!table->schema().columns.empty()) expected_tables.push_back(table->name());
    }
    EXPECT_EQ(restored->TableNames(), expected_tables);
    for (const std::shared_ptr<storage::Table>& table : original->Tables()) {
      const std::shared_ptr<storage::Table> back = restored->FindTable(table->name());
      if (back != nullptr) ExpectSameTable(*table, *back);
    }
  }

  TempDir source_;
  TempDir target_;
};

TEST_F(KelvaneRoundTripTest, TheSeededMainDatabaseAfterChanges) {
  for (const app::SeedFile& file : app::SeedFiles()) {
    testing::WriteFileOrDie(source_ / "databases" / file.path, file.content);
  }
  // Rows deleted at the end (last_insert_id above the largest id), a text with line breaks and
  // a NUL, names that need quotes, an index, and a sequence set by hand.
  RunShell(source_,
           "USE main\n"
           "DELETE FROM users WHERE id > 17\n"
           "INSERT INTO products (name, price, in_stock) VALUES ('line 1' || CHAR(10) || "
           "'line 2' || CHAR(0, 13, 10), 0.1, false), ('it''s -- \"x\"', -0.0, true)\n"
           "DELETE FROM products WHERE id = 21\n"
           "CREATE INDEX orders_user_id ON orders (user_id)\n"
           "CREATE TABLE \"Odd Names\" (\"select\" INT PRIMARY KEY AUTO_INCREMENT, "
           "\"first name\" TEXT NOT NULL, \"a\"\"b\" FLOAT UNIQUE, \"Due\" DATE)\n"
           "INSERT INTO \"Odd Names\" (\"first name\", \"a\"\"b\", \"Due\") VALUES ('x', "
           "1.0, '2026-01-17'), ('' || CHAR(9), 123456789.125, NULL)\n"
           "CREATE INDEX \"by name\" ON \"Odd Names\" (\"first name\")\n"
           "ALTER TABLE \"Odd Names\" AUTO_INCREMENT = 50\n");
  // A fresh directory holds the sample database under the same name: it goes first.
  RoundTrip("main", "DROP DATABASE main\n");
}

TEST_F(KelvaneRoundTripTest, RandomDatabases) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string name = "random" + std::to_string(seed);
    const Status written = testing::WriteRandomDatabase(SourceBase(), name, seed);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    // An index on the first column of each table, named as no bare word could be.
    {
      const std::unique_ptr<storage::Database> database = Load(JoinPath(SourceBase(), name));
      ASSERT_NE(database, nullptr);
      std::string input = "USE " + name + "\n";
      for (const std::shared_ptr<storage::Table>& table : database->Tables()) {
        if (table->schema().columns.empty()) continue;
        const auto quoted = [](const std::string& text) {
          std::string out = "\"";
          for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
          return out + "\"";
        };
        input += "CREATE INDEX " + quoted("ix " + table->name()) + " ON " + quoted(table->name()) +
                 " (" + quoted(table->schema().columns[0].name) + ")\n";
      }
      RunShell(source_, input);
    }
    // Restored without the journal: the script is its own backup.
    RoundTrip(
        name, "",
        seed % 2 == 0 ? std::vector<std::string>{"-sync", "off"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kelvane
