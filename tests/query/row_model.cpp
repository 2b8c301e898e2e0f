#include "row_model.h"

#include <algorithm>
#include <map>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "query/bound_condition.h"
#include "query/bound_name.h"
#include "query/bound_projection.h"
#include "query/result.h"
#include "storage/table.h"

namespace kelvane::query::testing {

namespace {

using value::Row;

std::unique_ptr<storage::Table> OneRowTable(const std::string& name, Row row) {
  return std::make_unique<storage::Table>(name, "/nowhere/" + name, storage::TableSchema{name, {}},
                                          std::vector<Row>{std::move(row)}, 0);
}

// `row` as the tables it is read from, and the row reference to read it through.
struct Fixture {
  std::unique_ptr<storage::Table> left;
  std::unique_ptr<storage::Table> right;  // null for a single table
  RowRef ref;

  explicit Fixture(const Row& row, std::string single_name = "t") {
    const bool joined =
        !row.empty() && std::all_of(row.begin(), row.end(), [](const auto& entry) {
          return entry.first.find('.') != std::string::npos;
        });
    if (!joined) {
      left = OneRowTable(single_name, row);
      ref = RowRef::Single(*left, 0);
      return;
    }
    std::vector<std::string> names;
    std::map<std::string, Row> rows;
    for (const auto& [key, v] : row) {
      const std::size_t dot = key.find('.');
      std::string table = key.substr(0, dot);
      if (std::find(names.begin(), names.end(), table) == names.end()) names.push_back(table);
      rows[table].Set(key.substr(dot + 1), v);
    }
    left = OneRowTable(names[0], rows[names[0]]);
    if (names.size() > 1) {
      right = OneRowTable(names[1], rows[names[1]]);
    } else {
      // One table only: the other side is a table without rows, padded.
      right = std::make_unique<storage::Table>("", "/nowhere", storage::TableSchema{"", {}},
                                               std::vector<Row>{}, 0);
      ref.padded[1] = true;
    }
    ref.tables[0] = left.get();
    ref.tables[1] = right.get();
  }
};

Row ResultRow(const BoundProjection& projection, const RowRef& ref,
              std::vector<std::string> labels) {
  Result result;
  result.columns = std::move(labels);
  ResultRows rows(result.columns->size());
  projection.Append(ref, &rows);
  result.rows = std::move(rows);
  return RowAt(result, 0);
}

std::vector<std::string> LabelsOf(const Projection& projection) {
  std::vector<std::string> labels;
  for (const ColumnRef& ref : projection.columns) labels.push_back(ref.OutputName());
  return labels;
}

}  // namespace

bool Holds(const Condition& condition, const Row& row, std::vector<std::size_t>* evaluated) {
  const Fixture fixture(row);
  auto visit = [&](std::size_t step) {
    if (evaluated != nullptr) evaluated->push_back(step);
  };
  if (fixture.right == nullptr) {
    std::shared_lock lock(fixture.left->mutex());
    return BoundCondition(condition, TableNames(*fixture.left)).Matches(fixture.ref, visit);
  }
  std::shared_lock left_lock(fixture.left->mutex());
  std::shared_lock right_lock(fixture.right->mutex());
  return BoundCondition(condition, JoinedNames(*fixture.left, *fixture.right))
      .Matches(fixture.ref, visit);
}

bool Holds(const Predicate& predicate, const Row& row) {
  return !predicate || Holds(predicate.condition(), row);
}

Row ProjectRow(const Row& row, const Projection& projection, std::string_view table_name) {
  // Keys with a dot are still keys of this one table here.
  const auto table = OneRowTable(std::string(table_name), row);
  std::shared_lock lock(table->mutex());
  return ResultRow(BoundProjection(projection, *table), RowRef::Single(*table, 0),
                   LabelsOf(projection));
}

Row ProjectJoined(const JoinedRow& row, const Projection& projection) {
  const Fixture fixture(row.data);
  std::shared_lock left_lock(fixture.left->mutex());
  std::shared_lock right_lock(fixture.right->mutex());
  const JoinedNames names(*fixture.left, *fixture.right);
  return ResultRow(BoundProjection(projection, *fixture.left, *fixture.right, names),
                   fixture.ref, LabelsOf(projection));
}

JoinedRow CombineRows(const Row& left, const Row& right, std::string_view left_name,
                      std::string_view right_name) {
  JoinedRow joined;
  for (const auto& [key, v] : left) joined.data.Set(std::string(left_name) + "." + key, v);
  for (const auto& [key, v] : right) joined.data.Set(std::string(right_name) + "." + key, v);
  return joined;
}

JoinedRow ModelProjectJoined(const JoinedRow& row, const Projection& projection) {
  if (projection.select_all) return row;
  JoinedRow out;
  for (const ColumnRef& ref : projection.columns) {
    const std::string key = ref.OutputName();
    const value::Value* found = row.Get(key);
    if (found == nullptr && ref.table.empty()) {
      for (const auto& [candidate, v] : row.data) {
        if (KeyHasColumnSuffix(candidate, ref.column)) {
          found = &v;
          break;
        }
      }
    }
    if (found != nullptr) out.data.Set(key, *found);
  }
  return out;
}

}  // namespace kelvane::query::testing
