// Result: what every statement returns, whichever front end sent it. The shell prints it as a
// table, the query server sends it as JSON.
//
// A Result and everything in it are new values made for one statement; nothing in it is shared
// with a table, so front ends read it without any lock.

#ifndef KELVANE_QUERY_RESULT_H_
#define KELVANE_QUERY_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "value/row.h"

namespace kelvane::query {

struct ColumnMetadata {
  std::string name;  // the column's label, equal to the matching entry of Result::columns
  std::string type;  // the schema type, or "TEXT" when the label matches no schema column

  friend bool operator==(const ColumnMetadata&, const ColumnMetadata&) = default;
};

struct Result {
  // Output labels, present for selects only (absent, not empty, for every other statement).
  std::optional<std::vector<std::string>> columns;
  // One entry per column, matched by position; present exactly when `columns` is.
  std::optional<std::vector<ColumnMetadata>> metadata;
  // Present for selects, even when empty.
  std::optional<std::vector<value::Row>> rows;
  std::string message;
  // Rows changed or removed by UPDATE and DELETE; 0 otherwise.
  std::int64_t rows_affected = 0;
  // Set only in a failure reply made by the query server.
  std::string error;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_RESULT_H_
