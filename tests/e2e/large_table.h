// A database with one large table, written by hand under a test's working directory: for results
// long enough that printing them takes a while.

#ifndef KELVANE_TESTS_E2E_LARGE_TABLE_H_
#define KELVANE_TESTS_E2E_LARGE_TABLE_H_

#include <filesystem>
#include <string_view>

namespace kelvane::testing {

// Writes the database `database` under `cwd`/databases with one table, "lines", of `rows` rows:
// an INT primary key "id" from 1 and a TEXT column "note" of about 60 characters per row.
void WriteLargeTable(const std::filesystem::path& cwd, std::string_view database, int rows);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_LARGE_TABLE_H_
