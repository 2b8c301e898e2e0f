// Planner: turns one parsed data statement (SELECT, INSERT, UPDATE, DELETE) into a plan node,
// checked against the tables of the selected database.
//
// It resolves table names, checks the shape of JOIN ... ON conditions, converts the literals of
// INSERT and UPDATE to their columns' types, builds the WHERE predicate, and binds every name of
// the statement (conditions, select list, GROUP BY, HAVING, ORDER BY, RETURNING, computed SET
// values) to the columns of its tables. It reads only the database's catalogue and the tables'
// schemas; it touches no rows and takes no table locks, so it may run on any thread. The node
// owns copies of what it needs, and shares the tables it found.

#ifndef KELVANE_QUERY_PLANNER_H_
#define KELVANE_QUERY_PLANNER_H_

#include "base/error.h"
#include "query/plan.h"
#include "sql/ast.h"
#include "storage/database.h"

namespace kelvane::query {

// The node for `statement`, planned against `db`. Fails with the message of the first problem
// (see the Plan* functions), or "unsupported statement type: <record name>" for a statement that
// is not a data statement. Errors come back unwrapped.
Expected<PlanNode> Plan(const sql::Statement& statement, const storage::Database& db);

// In this order: the FROM table must exist ("table not found: <name>"); the WHERE predicate is
// built (its error as it is); each join in turn: its table must exist ("right table not found:
// <name>"), ON must be one comparison ("JOIN ON condition must be a comparison expression") using
// "=" ("JOIN ON condition must use = operator") between two names ("left side of JOIN condition
// must be an identifier", "right side of JOIN condition must be an identifier"), written either
// way round, and the kind must be INNER, LEFT, RIGHT or FULL ("unsupported JOIN type: <text>").
// Then everything is bound: with joins, an unqualified name of the select list (or GROUP BY,
// HAVING, ORDER BY) that more than one of the tables has as a column fails ("ambiguous column
// name: <name>"); other names not found are not errors, they find nothing.
Expected<SelectNode> PlanSelect(const sql::SelectStatement& statement, const storage::Database& db);

// In this order: the table must exist; for each row of VALUES, the column and value counts must
// agree ("column count (<n>) does not match value count (<m>)", the columns being the schema's
// when none are listed); each value must be a literal or an expression of literals ("only
// literals supported in VALUES" for a name) and, when its column is in the schema, convert to the
// column's type ("column '<name>': <conversion error>"). Columns the schema lacks keep the value
// as written, and the table refuses them when the rows are inserted.
Expected<InsertNode> PlanInsert(const sql::InsertStatement& statement, const storage::Database& db);

// The table must exist; each assignment of a literal converts as in PlanInsert (other values
// are bound, and computed and converted per row when the statement runs); then the WHERE
// predicate, or one that is true for every row.
Expected<UpdateNode> PlanUpdate(const sql::UpdateStatement& statement, const storage::Database& db);

// The table must exist; then the WHERE predicate, or one that is true for every row.
Expected<DeleteNode> PlanDelete(const sql::DeleteStatement& statement, const storage::Database& db);

// Whether a plan of `statement` stays right for other values of its placeholders once
// RebindValues has run: every placeholder (still marked, so before it is bound) stands where the
// planner only converts or tests values (WHERE, LIMIT, OFFSET, the values of INSERT, a SET to a
// literal), not where a value could change what the plan binds (the select list, ORDER BY
// positions, GROUP BY, HAVING, JOIN ... ON, computed SET values, RETURNING).
bool ValuesRebindable(sql::Statement& statement);

// Redoes the parts of `node` that the literal values of `statement` decide: the WHERE condition,
// LIMIT and OFFSET, the converted rows of an INSERT, the converted literals of an UPDATE's SET.
// `node` must have been planned from `statement` (bound to other values since, and
// ValuesRebindable) against a database whose tables are still the ones it holds. Fails with the first error a
// fresh Plan of the statement would give, the node then fit only for another RebindValues.
Status RebindValues(const sql::Statement& statement, PlanNode& node);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PLANNER_H_
