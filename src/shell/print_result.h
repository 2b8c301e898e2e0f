// PrintResult: the shell's text form of a statement's result.
//
// An error result is one "Error: " line. Otherwise the message comes first on a line of its own,
// then, for results with columns or rows, an aligned table: a header of "name (TYPE)" cells (the
// bare name when the column has no type), a line of "---" cells, and one line per row whose
// cells are the values' default text forms, "NULL" where the row has no entry for the column and
// "<nil>" where the entry holds null. Cells are padded to the widest cell of their column plus
// two spaces; the last cell of a line is not padded.
//
// Thread-safe: the functions keep no state.

#ifndef KELVANE_SHELL_PRINT_RESULT_H_
#define KELVANE_SHELL_PRINT_RESULT_H_

#include <cstdio>
#include <string>

#include "query/result.h"

namespace kelvane::shell {

// Appends the printed form of `result` to *out.
void FormatResult(const query::Result& result, std::string* out);

// Writes the printed form of `result` to `out` and flushes it; write failures are ignored.
void PrintResult(std::FILE* out, const query::Result& result);

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_PRINT_RESULT_H_
