/*
 * Writes a database straight to disk as JSON files, with no statement executed: a meta file naming
 * the table, the table's own meta file, and its rows.
 */
#include "e2e/large_table.h"

#include <fmt/format.h>

#include <string>

#include "testing/temp_dir.h"

namespace kelvane::testing {

void WriteLargeTable(const std::filesystem::path& cwd, std::string_view database, int rows) {
  const std::filesystem::path dir = cwd / "databases" / std::string(database);
  WriteFileOrDie(dir / "meta.json",
                 fmt::format(R"({{"name": "{}", "version": 1, "tables": ["lines"]}})", database));
  // Ids run from 1 to rows, so the last id and the row count are the same number.
  WriteFileOrDie(dir / "lines/meta.json", fmt::format(R"({{
  "name": "lines",
  "columns": [
    {{"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true,
     "auto_increment": true}},
    {{"name": "note", "type": "TEXT", "primary_key": false, "unique": false, "not_null": true}}
  ],
  "last_insert_id": {},
  "row_count": {}
}})",
                                                      rows, rows));
  std::string data = "[\n";
  for (int id = 1; id <= rows; ++id) {
    data += fmt::format(
        R"(  {{"id": {}, "note": "line {} of a listing that is far too long to read"}})", id, id);
    // JSON allows no comma after the last element: of 2 rows, the first ends in a comma and the
    // second does not.
    data += id < rows ? ",\n" : "\n";
  }
  data += "]";
  WriteFileOrDie(dir / "lines/data.json", data);
}

}  // namespace kelvane::testing
