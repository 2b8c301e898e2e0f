/*
 * Turns a result into text: FormatResult builds tab-separated lines, a TabWriter aligns them into
 * the caller's string, and PrintResult writes that string to a stream.
 */
#include "shell/print_result.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "shell/tab_writer.h"
#include "value/cell.h"

namespace kelvane::shell {

namespace {

// The gap between columns.
constexpr int kColumnGap = 2;

}  // namespace

void FormatResult(const query::Result& result, std::string* out) {
  if (!result.error.empty()) {
    out->append("Error: ").append(result.error).push_back('\n');
    return;
  }
  if (!result.message.empty()) out->append(result.message).push_back('\n');

  // Static, so the references below stay valid when the result lacks a part.
  static const std::vector<std::string> kNoColumns;
  static const query::ResultRows kNoRows;
  static const std::vector<query::ColumnMetadata> kNoMetadata;
  const std::vector<std::string>& columns = result.columns ? *result.columns : kNoColumns;
  const query::ResultRows& rows = result.rows ? *result.rows : kNoRows;
  const std::vector<query::ColumnMetadata>& metadata =
      result.metadata ? *result.metadata : kNoMetadata;
  if (columns.empty() && rows.empty()) return;

  // The whole table goes through the aligning writer as text, so that a value holding a tab or
  // a line feed splits its cell just as it would on any other tab-aligned listing.
  TabWriter table(out, 0, kColumnGap);
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line.push_back('\t');
    line.append(columns[i]);
    // Types are matched by position; a column past the end of metadata keeps its bare name.
    if (i < metadata.size() && !metadata[i].type.empty()) {
      line.append(" (").append(metadata[i].type).push_back(')');
    }
  }
  line.push_back('\n');
  for (std::size_t i = 0; i < columns.size(); ++i) {
    line.append(i > 0 ? "\t---" : "---");
  }
  line.push_back('\n');
  // With columns "id (INT)" and "name", the first cell is 8 characters wide, so the column takes
  // at least 10 and "---" gets 7 spaces.
  table.Write(line);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::span<const value::Cell> cells = rows[r];
    line.clear();
    // The columns set the cell count: under 3 columns, a row of 2 cells ends in NULL and a row of
    // 4 loses its last.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line.push_back('\t');
      if (i < cells.size() && !cells[i].is_absent()) {
        value::AppendCell(&line, cells[i]);
      } else {
        line.append("NULL");
      }
    }
    line.push_back('\n');
    table.Write(line);
  }
  // Lines of two or more cells wait in the writer until their column widths are known; this lays
  // out what remains.
  table.Flush();
}

void PrintResult(std::FILE* out, const query::Result& result) {
  std::string text;
  FormatResult(result, &text);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace kelvane::shell
