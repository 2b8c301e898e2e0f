#include "query/executor.h"

#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "query/access_path.h"
#include "query/bound_condition.h"
#include "query/bound_name.h"
#include "query/bound_projection.h"
#include "query/join.h"
#include "query/projection.h"
#include "storage/column.h"
#include "value/column_type.h"

namespace kelvane::query {

namespace {

// Metadata of a name that no schema column has.
constexpr std::string_view kUnknownColumnType = value::kTypeText;

Expected<storage::Table*> FindTable(storage::Database& db, const std::string& name,
                                    std::string_view message) {
  storage::Table* table = db.FindTable(name);
  if (table == nullptr) return Fail(fmt::format("{}{}", message, name));
  return table;
}

struct Labels {
  std::vector<std::string> columns;
  std::vector<ColumnMetadata> metadata;

  void Add(std::string name, std::string type) {
    metadata.push_back(ColumnMetadata{name, std::move(type)});
    columns.push_back(std::move(name));
  }
};

Result SelectResult(Labels labels, ResultRows rows) {
  Result result;
  result.message = fmt::format("Returned {} rows", rows.size());
  result.columns = std::move(labels.columns);
  result.metadata = std::move(labels.metadata);
  result.rows = std::move(rows);
  return result;
}

// The type of `column` in the first of `tables` that has it, or "TEXT".
std::string TypeOf(std::initializer_list<const storage::Table*> tables, std::string_view column) {
  for (const storage::Table* table : tables) {
    if (const storage::Column* definition = table->schema().FindColumn(column)) {
      return definition->type;
    }
  }
  return std::string(kUnknownColumnType);
}

// Chooses the rows of `table` that `predicate` accepts (all of them when it is absent), for
// Update and Delete, which call it under the table's write lock.
class Finder {
 public:
  Finder(const storage::Table& table, const Predicate& predicate) {
    if (predicate) where_.emplace(predicate.condition(), TableNames(table));
  }

  void operator()(const storage::Table& table, std::vector<storage::RowId>* matches) const {
    const BoundCondition* where = where_ ? &*where_ : nullptr;
    ForEachRowToVisit(table, CandidatesOf(where, table), [&](storage::RowId id) {
      if (where == nullptr || where->Matches(RowRef::Single(table, id))) matches->push_back(id);
    });
  }

 private:
  std::optional<BoundCondition> where_;
};

}  // namespace

Expected<Result> ExecuteSelect(const SelectNode& node, storage::Database& db) {
  if (!node.joins.empty()) return ExecuteJoinSelect(node, db);
  Expected<storage::Table*> found = FindTable(db, node.table_name, "table not found: ");
  if (!found) return Fail(std::move(found).error());
  const storage::Table& table = **found;

  Labels labels;
  if (node.projection.select_all) {
    for (const storage::Column& column : table.schema().columns) {
      labels.Add(column.name, column.type);
    }
  } else {
    for (const ColumnRef& ref : node.projection.columns) {
      // The qualifier is not consulted: a reference to another table still takes this table's
      // type for its column, though projection will find no value for it.
      labels.Add(ref.OutputName(), TypeOf({&table}, ref.column));
    }
  }

  ResultRows rows(labels.columns.size());
  const BoundProjection projection(node.projection, table);
  std::optional<BoundCondition> where;
  if (node.predicate) where.emplace(node.predicate.condition(), TableNames(table));
  {
    // Cells are copied out under the read lock: writers change them in place.
    std::shared_lock lock(table.mutex());
    ForEachRowToVisit(table, CandidatesOf(where ? &*where : nullptr, table), [&](storage::RowId id) {
      const RowRef ref = RowRef::Single(table, id);
      if (where && !where->Matches(ref)) return;
      projection.Append(ref, &rows);
    });
  }
  return SelectResult(std::move(labels), std::move(rows));
}

Expected<Result> ExecuteJoinSelect(const SelectNode& node, storage::Database& db) {
  if (node.joins.size() != 1) return Fail("multiple JOINs not yet supported");
  const JoinNode& join = node.joins.front();
  Expected<storage::Table*> left = FindTable(db, node.table_name, "left table not found: ");
  if (!left) return Fail(std::move(left).error());
  Expected<storage::Table*> right = FindTable(db, join.target_table, "right table not found: ");
  if (!right) return Fail(std::move(right).error());

  Labels labels;
  if (node.projection.select_all) {
    for (const storage::Table* table : {*left, *right}) {
      for (const storage::Column& column : table->schema().columns) {
        labels.Add(table->name() + "." + column.name, column.type);
      }
    }
  } else {
    for (const ColumnRef& ref : node.projection.columns) {
      std::string type;
      if (ref.table == (*left)->name()) {
        type = TypeOf({*left}, ref.column);
      } else if (ref.table == (*right)->name()) {
        type = TypeOf({*right}, ref.column);
      } else {
        type = TypeOf({*left, *right}, ref.column);
      }
      labels.Add(ref.OutputName(), std::move(type));
    }
  }

  // Joined rows are rows of qualified keys, so the WHERE condition reads them as they are.
  Expected<ResultRows> joined = ExecuteJoin(
      *left, *right, join.left_on_column, join.right_on_column, join.join_type,
      node.predicate ? &node.predicate.condition() : nullptr, &node.projection, labels.columns);
  if (!joined) return Fail(std::move(joined).error().Wrap("JOIN execution failed: "));
  return SelectResult(std::move(labels), *std::move(joined));
}

Expected<Result> ExecuteInsert(const InsertNode& node, storage::Database& db) {
  Expected<storage::Table*> table = FindTable(db, node.table_name, "table not found: ");
  if (!table) return Fail(std::move(table).error());
  if (Status inserted = (*table)->Insert(std::span(&node.row, 1), storage::WriteHooks{db.changes});
      !inserted) {
    return Fail(std::move(inserted).error());
  }
  Result result;
  result.message = "INSERT 1";
  return result;
}

Expected<Result> ExecuteUpdate(const UpdateNode& node, storage::Database& db) {
  Expected<storage::Table*> table = FindTable(db, node.table_name, "table not found: ");
  if (!table) return Fail(std::move(table).error());
  Expected<std::int64_t> count = (*table)->Update(Finder(**table, node.predicate), node.updates,
                                                  storage::WriteHooks{db.changes});
  if (!count) return Fail(std::move(count).error());
  Result result;
  result.message = fmt::format("UPDATE {}", *count);
  result.rows_affected = *count;
  return result;
}

Expected<Result> ExecuteDelete(const DeleteNode& node, storage::Database& db) {
  Expected<storage::Table*> table = FindTable(db, node.table_name, "table not found: ");
  if (!table) return Fail(std::move(table).error());
  const Expected<std::int64_t> count =
      (*table)->Delete(Finder(**table, node.predicate), storage::WriteHooks{db.changes});
  if (!count) return Fail(count.error());
  Result result;
  result.message = fmt::format("DELETE {}", *count);
  result.rows_affected = *count;
  return result;
}

Expected<Result> Execute(const PlanNode& node, storage::Database& db) {
  struct Dispatch {
    storage::Database& db;
    Expected<Result> operator()(const SelectNode& n) const { return ExecuteSelect(n, db); }
    Expected<Result> operator()(const InsertNode& n) const { return ExecuteInsert(n, db); }
    Expected<Result> operator()(const UpdateNode& n) const { return ExecuteUpdate(n, db); }
    Expected<Result> operator()(const DeleteNode& n) const { return ExecuteDelete(n, db); }
  };
  return std::visit(Dispatch{db}, node);
}

}  // namespace kelvane::query
