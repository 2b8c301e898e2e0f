// Executor: runs one plan node against the selected database and returns its Result.
//
// Selects read rows through the table store and project them into new rows (the stored rows are
// immutable and shared, so nothing in a Result aliases a table); a select with one join goes to
// the join engine; INSERT, UPDATE and DELETE are single calls into the table store, whose errors
// come back unchanged.
//
// Thread-safety: takes no lock of its own; every table operation locks its table, and the join
// engine holds both tables' read locks while it runs. The Result is new and private to the
// caller.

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

// With joins, ExecuteJoinSelect. Otherwise the table must exist ("table not found: <name>");
// labels and metadata come from the schema (SELECT *: every column in schema order) or from the
// select list (label = output name, type of the schema column of that name, "TEXT" when none);
// rows are the stored rows passing the predicate, in stored order, each projected into a new
// row; the message is "Returned <n> rows".
Expected<Result> ExecuteSelect(const SelectNode& node, storage::Database& db);

// Exactly one join ("multiple JOINs not yet supported"); both tables must exist ("left table not
// found: <name>", "right table not found: <name>"). SELECT * labels every left column as
// "<left>.<column>", then every right column likewise; a select list is labelled by output name
// and typed from the schema its qualifier names (left, then right, when unqualified or naming
// neither), "TEXT" when none. Join failures read "JOIN execution failed: <error>".
Expected<Result> ExecuteJoinSelect(const SelectNode& node, storage::Database& db);

// "INSERT 1" with rows_affected 0; the table store's error unchanged.
Expected<Result> ExecuteInsert(const InsertNode& node, storage::Database& db);

// "UPDATE <n>" with rows_affected n; the table store's error unchanged.
Expected<Result> ExecuteUpdate(const UpdateNode& node, storage::Database& db);

// "DELETE <n>" with rows_affected n.
Expected<Result> ExecuteDelete(const DeleteNode& node, storage::Database& db);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_EXECUTOR_H_
