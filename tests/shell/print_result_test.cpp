/*
 * Compares the complete text FormatResult produces for results built in memory. Select assembles a
 * result with a table the way a SELECT would, and Format collects the output in a string. A table
 * is the message, a header, a line of dashes and the rows, with two blanks between columns; the
 * expected strings fix every blank.
 */
#include "shell/print_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::shell {
namespace {

using query::ColumnMetadata;
using query::Result;
using value::Row;
using value::Value;

std::string Format(const Result& result) {
  std::string out;
  FormatResult(result, &out);
  return out;
}

Result Select(std::vector<std::string> columns, std::vector<ColumnMetadata> metadata,
              std::vector<Row> rows) {
  Result result;
  result.message = "Returned " + std::to_string(rows.size()) + " rows";
  // Has to come before the next line, which moves the labels away.
  result.rows = query::RowsUnderLabels(rows, columns);
  result.columns = std::move(columns);
  result.metadata = std::move(metadata);
  return result;
}

TEST(PrintResultTest, AlignsCellsAndTellsAbsentFromNull) {
  // Metadata shorter than the columns: the third column has no type. Row 1 holds a null under
  // "note" (as an outer join makes it), row 2 has no "note" entry at all.
  const Result result =
      Select({"id", "name", "note"}, {{"id", "INT"}, {"name", "TEXT"}},
             {Row{{"id", Value(1)}, {"name", Value("Zo\xc3\xab")}, {"note", Value()}},
              Row{{"id", Value(22)}, {"name", Value("al")}}});
  // Width is counted in characters, not bytes: "Zoë" takes four bytes but is padded as three, with
  // 10 blanks to fill the 11 of "name (TEXT)" plus the gap of two. A stored null prints as <nil>,
  // a missing entry as NULL.
  EXPECT_EQ(Format(result),
            "Returned 2 rows\n"
            "id (INT)  name (TEXT)  note\n"
            "---       ---          ---\n"
            "1         Zo\xc3\xab          <nil>\n"
            "22        al           NULL\n");
}

TEST(PrintResultTest, CellsUseTheDefaultTextForm) {
  const Result result = Select(
      {"f", "g", "b", "s"}, {{"f", "FLOAT"}, {"g", "FLOAT"}, {"b", "BOOL"}, {"s", "TEXT"}},
      {Row{{"f", Value(75.0)}, {"g", Value(1000000.0)}, {"b", Value(true)}, {"s", Value("x y")}},
       Row{{"f", Value(0.00001)}, {"g", Value(-2.5)}, {"b", Value(false)}, {"s", Value("")}}});
  // The blanks after "false" are the padding of column b; the empty text in the last column adds
  // nothing.
  EXPECT_EQ(Format(result),
            "Returned 2 rows\n"
            "f (FLOAT)  g (FLOAT)  b (BOOL)  s (TEXT)\n"
            "---        ---        ---       ---\n"
            "75         1e+06      true      x y\n"
            "1e-05      -2.5       false     \n");
}

TEST(PrintResultTest, EmptyTypeGivesABareHeaderAndMetadataGoesByPosition) {
  // The metadata names are deliberately swapped: only the position counts.
  const Result result = Select({"a", "b", "c"}, {{"b", "INT"}, {"a", ""}, {"c", "TEXT"}},
                               {Row{{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}});
  // The dashes set a minimum width: b needs one character but gets three, plus the gap.
  EXPECT_EQ(Format(result),
            "Returned 1 rows\n"
            "a (INT)  b    c (TEXT)\n"
            "---      ---  ---\n"
            "1        2    3\n");
}

TEST(PrintResultTest, EmptySelectPrintsHeaderAndSeparatorOnly) {
  const Result result = Select({"username", "age"}, {{"username", "TEXT"}, {"age", "INT"}}, {});
  // The row list is set but empty, so the header still appears, unlike for a result that has no
  // columns.
  EXPECT_EQ(Format(result),
            "Returned 0 rows\n"
            "username (TEXT)  age (INT)\n"
            "---              ---\n");
}

TEST(PrintResultTest, SingleColumnIsNeverPadded) {
  // The last column gets no padding, so "a" has no trailing blanks although its neighbour below is
  // 16 wide.
  const Result result =
      Select({"name"}, {{"name", "TEXT"}},
             {Row{{"name", Value("a")}}, Row{{"name", Value("bbbbbbbbbbbbbbbb")}}});
  EXPECT_EQ(Format(result), "Returned 2 rows\nname (TEXT)\n---\na\nbbbbbbbbbbbbbbbb\n");
}

TEST(PrintResultTest, ResultsWithoutTables) {
  Result use;
  use.message = "Switched to database 'main'";
  EXPECT_EQ(Format(use), "Switched to database 'main'\n");

  Result update;
  update.message = "UPDATE 3";
  // The count is not printed by itself; the 3 in the output comes from the message.
  update.rows_affected = 3;
  EXPECT_EQ(Format(update), "UPDATE 3\n");

  // An empty message prints nothing, not even a line feed.
  EXPECT_EQ(Format(Result{}), "");
}

TEST(PrintResultTest, ErrorHidesEverythingElse) {
  // Starts from a result with a message and a row, so the test shows that the error replaces both.
  Result result = Select({"id"}, {{"id", "INT"}}, {Row{{"id", Value(1)}}});
  result.error = "no database selected";
  EXPECT_EQ(Format(result), "Error: no database selected\n");
}

}  // namespace
}  // namespace kelvane::shell
