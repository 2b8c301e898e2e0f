/*
 * Turns a database's tables, or one table's columns, into rows of strings and has the shell's
 * result printer lay them out. DescribeDatabase and DescribeTable each collect their lines first,
 * and TextTable wraps these as a query result, so the output looks like that of a statement. Row
 * counts go through RowCount, which takes the table's read lock.
 */
#include "shell/describe.h"

#include <fmt/format.h>

#include <vector>

#include "query/result.h"
#include "shell/print_result.h"
#include "value/cell.h"

namespace kelvane::shell {

namespace {

// The lock lasts for this one call, so in a listing each count is right for its own moment, not
// for one moment shared by the tables.
std::size_t RowCount(const storage::Table& table) {
  ReaderLock lock(table.mutex());
  return table.RowCountUnsafe();
}

// A result of text cells under bare headings (no types), for the shell's printer.
query::Result TextTable(std::vector<std::string> headings,
                        const std::vector<std::vector<std::string>>& lines) {
  query::Result result;
  // Sized before `headings` is moved from below.
  query::ResultRows rows(headings.size());
  for (const std::vector<std::string>& line : lines) {
    const std::span<value::Cell> cells = rows.AddRow();
    for (std::size_t i = 0; i < line.size() && i < cells.size(); ++i) {
      cells[i] = value::Cell::Text(line[i]);
    }
  }
  result.columns = std::move(headings);
  result.rows = std::move(rows);
  return result;
}

std::string YesNo(bool flag) { return flag ? "yes" : "no"; }

}  // namespace

std::string DescribeDatabase(const storage::Database& db) {
  const std::vector<std::shared_ptr<storage::Table>> tables = db.Tables();
  if (tables.empty()) return "No tables found in current database.\n";
  std::vector<std::vector<std::string>> lines;
  for (const std::shared_ptr<storage::Table>& table : tables) {
    lines.push_back({table->name(), std::to_string(RowCount(*table))});
  }
  std::string text;
  FormatResult(TextTable({"table", "rows"}, lines), &text);
  return text;
}

Expected<std::string> DescribeTable(const storage::Database& db, std::string_view table_name) {
  // The shared pointer keeps the table alive until the text is built.
  const std::shared_ptr<storage::Table> table = db.FindTable(table_name);
  if (table == nullptr) return Failf("table not found: {}", table_name);
  std::vector<std::vector<std::string>> lines;
  for (const storage::Column& column : table->schema().columns) {
    // The cells follow the order of the headings below; TextTable pairs them by position alone.
    lines.push_back({column.name, std::string(column.type), YesNo(column.primary_key),
                     YesNo(column.unique), YesNo(column.not_null), YesNo(column.auto_increment)});
  }
  query::Result result =
      TextTable({"column", "type", "primary key", "unique", "not null", "auto increment"}, lines);
  result.message = fmt::format("Table '{}' ({} rows)", table->name(), RowCount(*table));
  std::string text;
  FormatResult(result, &text);
  return text;
}

}  // namespace kelvane::shell
