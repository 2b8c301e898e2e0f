/*
 * Lets tests state rows as plain key-value maps while the real binding and evaluation code runs on
 * them. A row is first turned into one or two small tables with a matching Scope and RowTuple; the
 * condition or select list is then bound to that scope and applied under shared table locks.
 * Projected output is read back as a Row. ModelProjectJoined stands apart, computing a joined
 * projection directly on the keys without any binding.
 */
#include "row_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "query/bound_condition.h"
#include "query/bound_name.h"
#include "query/result.h"
#include "query/select_list.h"
#include "storage/table.h"

namespace kelvane::query::testing {

namespace {

using value::Row;

// The schema lists no columns, so the row's own keys are all there is to say what the table holds.
std::unique_ptr<storage::Table> OneRowTable(const std::string& name, Row row) {
  return std::make_unique<storage::Table>(name, "/nowhere/" + name, storage::TableSchema{name, {}},
                                          std::vector<Row>{std::move(row)}, 0);
}

// `row` as the tables it is read from, and the row to read it through.
struct Fixture {
  // The tables come before scope and tuple, which are given raw pointers to them; members are
  // destroyed in reverse order, so the tables go last.
  std::unique_ptr<storage::Table> left;
  std::unique_ptr<storage::Table> right;  // null for a single table
  std::unique_ptr<Scope> scope;
  RowTuple tuple;

  // A row counts as joined when it is not empty and each key has a dot. The emptiness test matters
  // because all_of is true for no elements, and names[0] below would then index an empty vector.
  explicit Fixture(const Row& row, std::string single_name = "t") {
    const bool joined = !row.empty() && std::all_of(row.begin(), row.end(), [](const auto& entry) {
      return entry.first.find('.') != std::string::npos;
    });
    if (!joined) {
      left = OneRowTable(single_name, row);
      scope = std::make_unique<Scope>(std::vector<ScopeTable>{{left.get(), left->name(), ""}});
      tuple = RowTuple(*left);
      return;
    }
    // Tables in the order their keys are first met, which decides which one becomes left. At most
    // two may occur, since only names[0] and names[1] are turned into tables.
    std::vector<std::string> names;
    std::map<std::string, Row> rows;
    for (const auto& [key, v] : row) {
      // Splits at the first dot, so "a.b.id" becomes column "b.id" of table "a".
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
    }
    scope = std::make_unique<Scope>(
        std::vector<ScopeTable>{{left.get(), left->name(), ""}, {right.get(), right->name(), ""}});
    // Added in the order the scope lists them, so that position 1 is the right table in both.
    tuple.Add(left.get());
    tuple.Add(right.get());
    if (names.size() == 1) tuple.Pad(1);
  }
};

// Takes no lock itself, so the caller must hold the table locks during the call. A single row is
// appended, hence index 0, and the labels serve as the column names.
Row ResultRow(const SelectList& list, const RowRef& ref) {
  Result result;
  result.columns = list.labels();
  ResultRows rows(list.width());
  EvalContext context;
  list.Append(ref, context, &rows);
  result.rows = std::move(rows);
  return RowAt(result, 0);
}

// A select-all projection becomes one item without an expression, and any listed columns are then
// ignored.
std::vector<sql::SelectItem> ItemsOf(const Projection& projection) {
  std::vector<sql::SelectItem> items;
  if (projection.select_all) {
    items.push_back(sql::SelectItem{std::nullopt, ""});
    return items;
  }
  for (const ColumnRef& ref : projection.columns) {
    items.push_back(sql::SelectItem{
        sql::Expression(sql::Identifier{ref.OutputName(), ref.column, ref.table}), ""});
  }
  return items;
}

}  // namespace

bool Holds(const Condition& condition, const Row& row, std::vector<std::size_t>* evaluated) {
  const Fixture fixture(row);
  auto visit = [&](std::size_t step) {
    if (evaluated != nullptr) evaluated->push_back(step);
  };
  // Declared after the fixture, so the locks are released before the tables and their mutexes are
  // destroyed. The right lock is optional because a single-table row has no right table.
  std::shared_lock left_lock(fixture.left->mutex());
  std::optional<std::shared_lock<storage::RwLock>> right_lock;
  if (fixture.right) right_lock.emplace(fixture.right->mutex());
  Expected<BoundCondition> bound =
      BoundCondition::Bind(condition, BindContext{fixture.scope.get()});
  // EXPECT records the failure but does not return, so the check below is what keeps bound from
  // being dereferenced.
  EXPECT_TRUE(bound.has_value()) << bound.error().message();
  if (!bound) return false;
  EvalContext context;
  return bound->Matches(fixture.tuple.ref(), context, visit);
}

// A predicate that tests false carries no condition to check and holds for every row.
bool Holds(const Predicate& predicate, const Row& row) {
  return !predicate || Holds(predicate.condition(), row);
}

Row ProjectRow(const Row& row, const Projection& projection, std::string_view table_name) {
  // Keys with a dot are still keys of this one table here.
  const auto table = OneRowTable(std::string(table_name), row);
  const Scope scope({ScopeTable{table.get(), table->name(), ""}});
  std::shared_lock lock(table->mutex());
  Expected<SelectList> list = SelectList::Bind(ItemsOf(projection), scope, nullptr);
  EXPECT_TRUE(list.has_value()) << list.error().message();
  if (!list) return Row();
  RowTuple tuple(*table);
  return ResultRow(*list, tuple.ref());
}

// Needs a non-empty row whose keys all have dots; otherwise the fixture has no right table to
// lock.
Row ProjectJoined(const JoinedRow& row, const Projection& projection) {
  const Fixture fixture(row.data);
  std::shared_lock left_lock(fixture.left->mutex());
  std::shared_lock right_lock(fixture.right->mutex());
  Expected<SelectList> list =
      SelectList::Bind(ItemsOf(projection), *fixture.scope, nullptr, NameStyle::kListUnchecked);
  EXPECT_TRUE(list.has_value()) << list.error().message();
  if (!list) return Row();
  return ResultRow(*list, fixture.tuple.ref());
}

// With the names "users" and "orders", two rows that both have id yield "users.id" and
// "orders.id". The names must differ, or columns with the same name would share one key.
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
    // Only an unqualified name may search by suffix, and the first match in iteration order wins.
    // So a bare "total" finds "orders.total" and is stored as "total", while "other.username"
    // finds nothing.
    if (found == nullptr && ref.table.empty()) {
      for (const auto& [candidate, v] : row.data) {
        if (KeyHasColumnSuffix(candidate, ref.column)) {
          found = &v;
          break;
        }
      }
    }
    // A present null has a non-null pointer and is kept; a missing column is left out.
    if (found != nullptr) out.data.Set(key, *found);
  }
  return out;
}

}  // namespace kelvane::query::testing
