#include "query/executor.h"

#include <fmt/format.h>

#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "query/access_path.h"
#include "query/bound_statement.h"
#include "sql/conversion.h"
#include "storage/column.h"

namespace kelvane::query {

namespace {

using value::Cell;

// The table `name` of `db`, which must still be `planned` when the node was planned with it.
Expected<storage::Table*> CurrentTable(storage::Database& db, const std::string& name,
                                       const storage::Table* planned, std::string_view message) {
  std::shared_ptr<storage::Table> table = db.FindTable(name);
  if (table == nullptr || (planned != nullptr && table.get() != planned)) {
    return Fail(fmt::format("{}{}", message, name));
  }
  return table.get();
}

// Chooses the rows of a table that `where` accepts (all of them when it is absent), for Update
// and Delete, which call it under the table's write lock.
class Finder {
 public:
  Finder(const BoundCondition* where, EvalContext& context) : where_(where), context_(context) {}

  void operator()(const storage::Table& table, std::vector<storage::RowId>* matches) const
      ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
    RowTuple tuple(table);
    const RowRef row = tuple.ref();
    ForEachRowToVisit(table, CandidatesOf(where_, table), [&](storage::RowId id) {
      tuple.Set(0, id);
      if (where_ == nullptr || where_->Matches(row, context_)) matches->push_back(id);
    });
    // A condition that failed on some row chooses none: the statement fails whole.
    if (context_.error) matches->clear();
  }

 private:
  const BoundCondition* where_;
  EvalContext& context_;
};

// The cell a computed value stores in `column`: converted as a literal of its value would be.
Expected<Cell> ConvertForColumn(const Cell& cell, const storage::Column& column) {
  sql::Literal literal;
  if (cell.is_absent() || cell.is_null()) {
    literal.kind = sql::LiteralKind::kNull;
  } else {
    literal.value = cell.ToValue();
    literal.kind = cell.is_int()     ? sql::LiteralKind::kInt
                   : cell.is_float() ? sql::LiteralKind::kFloat
                   : cell.is_bool()  ? sql::LiteralKind::kBool
                                     : sql::LiteralKind::kString;
  }
  Expected<sql::Literal> converted = sql::ConvertLiteralToSchemaType(literal, column.type.name());
  if (!converted) {
    return Fail(std::move(converted).error().Wrap("column '" + column.name + "': "));
  }
  if (converted->kind == sql::LiteralKind::kNull) {
    if (column.not_null) return Failf("column '{}': null value in a NOT NULL column", column.name);
    return Cell::Null();
  }
  return Cell::FromValue(converted->value);
}

// A write's result: its message, and RETURNING's rows when asked for.
Result WriteResult(std::string message, std::int64_t rows_affected, const BoundWrite* bound,
                   std::optional<ResultRows> returned) {
  Result result;
  result.message = std::move(message);
  result.rows_affected = rows_affected;
  if (bound != nullptr && bound->returning) {
    const SelectList& list = *bound->returning;
    result.columns = list.labels();
    std::vector<ColumnMetadata> metadata;
    for (std::size_t i = 0; i < list.width(); ++i) {
      metadata.push_back(ColumnMetadata{list.labels()[i], list.types()[i]});
    }
    result.metadata = std::move(metadata);
    result.rows = returned ? *std::move(returned) : ResultRows(list.width());
  }
  return result;
}

// The hooks of a write: the database's change sink, and RETURNING's rows read as the table
// shows each changed row.
storage::WriteHooks HooksOf(storage::Database& db, const BoundWrite* bound,
                            std::optional<ResultRows>* returned, EvalContext& context) {
  // Values were converted for their columns, their NULLs checked against NOT NULL.
  storage::WriteHooks hooks{db.changes, nullptr, /*store_nulls=*/true};
  if (bound != nullptr && bound->returning) {
    returned->emplace(bound->returning->width());
    hooks.changed = [bound, returned, &context](const storage::Table& table, storage::RowId id) {
      RowTuple tuple(table);
      tuple.Set(0, id);
      bound->returning->Append(tuple.ref(), context, &**returned);
    };
  }
  return hooks;
}

}  // namespace

Expected<Result> ExecuteSelect(const SelectNode& node, storage::Database& db) {
  const BoundSelect* bound = node.bound.get();
  Expected<storage::Table*> from =
      CurrentTable(db, node.table_name, bound != nullptr ? bound->tables.front().get() : nullptr,
                   node.joins.empty() ? "table not found: " : "left table not found: ");
  if (!from) return Fail(std::move(from).error());
  for (std::size_t i = 0; i < node.joins.size(); ++i) {
    Expected<storage::Table*> joined = CurrentTable(
        db, node.joins[i].target_table, bound != nullptr ? bound->tables[i + 1].get() : nullptr,
        "right table not found: ");
    if (!joined) return Fail(std::move(joined).error());
  }
  if (bound == nullptr) return Fail("statement was not planned");
  return bound->Run();
}

Expected<Result> ExecuteInsert(const InsertNode& node, storage::Database& db) {
  const BoundWrite* bound = node.bound.get();
  Expected<storage::Table*> table = CurrentTable(
      db, node.table_name, bound != nullptr ? bound->table.get() : nullptr, "table not found: ");
  if (!table) return Fail(std::move(table).error());
  EvalContext context;
  std::optional<ResultRows> returned;
  if (Status inserted = (*table)->Insert(node.rows, HooksOf(db, bound, &returned, context));
      !inserted) {
    return Fail(std::move(inserted).error());
  }
  return WriteResult(fmt::format("INSERT {}", node.rows.size()), 0, bound, std::move(returned));
}

Expected<Result> ExecuteUpdate(const UpdateNode& node, storage::Database& db) {
  const BoundWrite* bound = node.bound.get();
  Expected<storage::Table*> table = CurrentTable(
      db, node.table_name, bound != nullptr ? bound->table.get() : nullptr, "table not found: ");
  if (!table) return Fail(std::move(table).error());
  EvalContext context;
  std::optional<ResultRows> returned;
  const storage::WriteHooks hooks = HooksOf(db, bound, &returned, context);

  // The literal values first, in column order, then the computed ones as written.
  std::vector<std::string> columns;
  std::vector<Cell> constants;
  for (const auto& [name, v] : node.updates) {
    columns.push_back(name);
    constants.push_back(Cell::FromValue(v));
  }
  std::vector<const storage::Column*> targets;
  if (bound != nullptr) {
    for (const std::string& name : bound->columns) {
      columns.push_back(name);
      targets.push_back((*table)->schema().FindColumn(name));
    }
  }
  const Finder finder(bound != nullptr && bound->where ? &*bound->where : nullptr, context);
  Expected<std::int64_t> count = (*table)->Update(
      finder, columns,
      [&](const storage::Table& t, storage::RowId id, std::span<Cell> cells) -> Status {
        std::copy(constants.begin(), constants.end(), cells.begin());
        if (targets.empty()) return Ok();
        RowTuple tuple(t);
        tuple.Set(0, id);
        for (std::size_t i = 0; i < targets.size(); ++i) {
          const Cell v = bound->values[i].Evaluate(tuple.ref(), context);
          if (context.error) return Fail(*context.error);
          // An unknown column is refused by the table itself, with its own error.
          if (targets[i] == nullptr) continue;
          Expected<Cell> converted = ConvertForColumn(v, *targets[i]);
          if (!converted) return Fail(std::move(converted).error());
          cells[constants.size() + i] = *std::move(converted);
        }
        return Ok();
      },
      hooks);
  if (context.error) return Fail(*std::move(context.error));
  if (!count) return Fail(std::move(count).error());
  return WriteResult(fmt::format("UPDATE {}", *count), *count, bound, std::move(returned));
}

Expected<Result> ExecuteDelete(const DeleteNode& node, storage::Database& db) {
  const BoundWrite* bound = node.bound.get();
  Expected<storage::Table*> table = CurrentTable(
      db, node.table_name, bound != nullptr ? bound->table.get() : nullptr, "table not found: ");
  if (!table) return Fail(std::move(table).error());
  EvalContext context;
  std::optional<ResultRows> returned;
  const Finder finder(bound != nullptr && bound->where ? &*bound->where : nullptr, context);
  const Expected<std::int64_t> count =
      (*table)->Delete(finder, HooksOf(db, bound, &returned, context));
  if (context.error) return Fail(*std::move(context.error));
  if (!count) return Fail(count.error());
  return WriteResult(fmt::format("DELETE {}", *count), *count, bound, std::move(returned));
}

Expected<Result> Execute(const PlanNode& node, storage::Database& db) {
  struct Dispatch {
    storage::Database& db;
    Expected<Result> operator()(const SelectNode& n) const { return ExecuteSelect(n, db); }
    Expected<Result> operator()(const InsertNode& n) const { return ExecuteInsert(n, db); }
    Expected<Result> operator()(const UpdateNode& n) const { return ExecuteUpdate(n, db); }
    Expected<Result> operator()(const DeleteNode& n) const { return ExecuteDelete(n, db); }
  };
  try {
    return std::visit(Dispatch{db}, node);
  } catch (const std::bad_alloc&) {
    // What the statement built is freed on the way out and its locks released; every table
    // change allocates before it changes anything, so no table is left half changed.
    return Fail("out of memory");
  }
}

}  // namespace kelvane::query
