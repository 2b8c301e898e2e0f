// Executor: runs one plan node against the selected database and returns its Result.
//
// Each node's tables must still be the tables of those names in the database (a table dropped,
// renamed or replaced since the statement was planned is "not found"). Selects read rows under
// the tables' read locks and copy their cells into the Result; INSERT, UPDATE and DELETE are
// single calls into the table store, whose errors come back unchanged, with the database's change
// sink and, for RETURNING, the changed rows read under the table's write lock.
//
// Thread-safety: takes no lock of its own; every table operation locks its table, and a select
// holds its tables' read locks while it runs. The Result is new and private to the caller.

#ifndef KELVANE_QUERY_EXECUTOR_H_
#define KELVANE_QUERY_EXECUTOR_H_

#include "base/error.h"
#include "query/plan.h"
#include "query/result.h"
#include "storage/database.h"

namespace kelvane::query {

// Runs `node` against `db` (the database it was planned against). The plan node set is closed,
// so every node has an execute function; there is no "unsupported plan node type" case.
Expected<Result> Execute(const PlanNode& node, storage::Database& db);

// The FROM table must exist ("table not found: <name>"; with joins "left table not found:
// <name>", then each joined table "right table not found: <name>"); labels and types come from
// the select list (SELECT *: every column in schema order, joins every "<qualifier>.<column>");
// rows are the rows passing the predicate, in stored order (joins: the join order), grouped,
// made distinct, ordered and cut as the statement says; the message is "Returned <n> rows". Join
// failures read "JOIN execution failed: <error>".
Expected<Result> ExecuteSelect(const SelectNode& node, storage::Database& db);

// "INSERT <n>" for n rows, with rows_affected 0 (and the RETURNING rows); the table store's
// error unchanged.
Expected<Result> ExecuteInsert(const InsertNode& node, storage::Database& db);

// "UPDATE <n>" with rows_affected n; the table store's error unchanged; a computed value that
// does not fit its column fails ("column '<name>': <conversion error>").
Expected<Result> ExecuteUpdate(const UpdateNode& node, storage::Database& db);

// "DELETE <n>" with rows_affected n.
Expected<Result> ExecuteDelete(const DeleteNode& node, storage::Database& db);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_EXECUTOR_H_
