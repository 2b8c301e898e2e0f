// The bound parts of planned statements: a select's tables, conditions, select list, grouping,
// order and limits; a write's table and RETURNING list; and the running of a select.
//
// Built by the planner, immutable afterwards; running a select takes the tables' read locks.

#ifndef KELVANE_QUERY_BOUND_STATEMENT_H_
#define KELVANE_QUERY_BOUND_STATEMENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "query/aggregate.h"
#include "query/bound_condition.h"
#include "query/bound_name.h"
#include "query/expression.h"
#include "query/join.h"
#include "query/result.h"
#include "query/select_list.h"
#include "storage/table.h"

namespace kelvane::query {

class BoundSelect {
 public:
  // The tables read, by side (the FROM table first), as the planner found them.
  std::vector<std::shared_ptr<storage::Table>> tables;
  std::unique_ptr<Scope> scope;
  std::vector<JoinStep> joins;
  std::optional<BoundCondition> where;
  // Set when the statement groups (GROUP BY, or aggregates in the select list, HAVING or ORDER
  // BY).
  std::unique_ptr<Grouping> grouping;
  std::optional<BoundCondition> having;
  std::optional<SelectList> list;
  bool distinct = false;

  // One key of ORDER BY: a column of the result (by position or alias, or an expression the
  // select list has), or an expression of its own.
  struct OrderKey {
    std::optional<std::size_t> column;
    std::optional<BoundExpression> expression;
    bool descending = false;
  };
  std::vector<OrderKey> order;
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;

  // Runs the select: rows, labels and types. Fails with an evaluation's failure (arithmetic,
  // an aggregate) or with a join's validation failure ("JOIN execution failed: ...").
  Expected<Result> Run() const;
};

// What an INSERT, UPDATE or DELETE needs beyond its values and condition.
class BoundWrite {
 public:
  std::shared_ptr<storage::Table> table;
  std::unique_ptr<Scope> scope;  // the table alone
  std::optional<BoundCondition> where;
  // UPDATE: the columns set, and the value of each (an expression over the row).
  std::vector<std::string> columns;
  std::vector<BoundExpression> values;
  // RETURNING's list; absent without RETURNING.
  std::optional<SelectList> returning;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_STATEMENT_H_
