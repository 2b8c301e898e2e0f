#include "query/projection.h"

#include <algorithm>
#include <utility>

namespace kelvane::query {

std::string ColumnRef::JoinedKey() const { return table.empty() ? column : table + "." + column; }

std::string ColumnRef::OutputName() const { return alias.empty() ? JoinedKey() : alias; }

Projection NewProjection() { return Projection{.columns = {}, .select_all = true}; }

bool KeyHasColumnSuffix(std::string_view key, std::string_view column) {
  if (key == column) return true;
  return key.size() > column.size() && key.ends_with(column) &&
         key[key.size() - column.size() - 1] == '.';
}

namespace {

// Orders the steps by output name, keeping the select-list order among equal names: output rows
// are then built by appending, and where two steps share a name the later one still replaces
// the earlier.
template <typename Step>
void SortByOutput(std::vector<Step>& steps) {
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step& a, const Step& b) { return a.output < b.output; });
}

}  // namespace

RowProjector::RowProjector(const Projection* projection, std::string_view table_name) {
  if (projection == nullptr || projection->select_all) return;
  select_all_ = false;
  steps_.reserve(projection->columns.size());
  for (const ColumnRef& ref : projection->columns) {
    // A reference to another table can never match a row of this one; drop it up front.
    if (!ref.table.empty() && ref.table != table_name) continue;
    steps_.push_back(Step{ref.column, ref.OutputName()});
  }
  SortByOutput(steps_);
}

value::Row RowProjector::Project(const value::Row& row) const {
  if (select_all_) return row;
  value::Row out;
  out.reserve(steps_.size());
  for (const Step& step : steps_) {
    if (const value::Value* v = row.Get(step.column)) out.Append(step.output, *v);
  }
  return out;
}

value::Row ProjectRow(const value::Row& row, const Projection* projection,
                      std::string_view table_name) {
  return RowProjector(projection, table_name).Project(row);
}

JoinedRowProjector::JoinedRowProjector(const Projection* projection) {
  if (projection == nullptr || projection->select_all) return;
  select_all_ = false;
  steps_.reserve(projection->columns.size());
  for (const ColumnRef& ref : projection->columns) {
    Step step;
    step.lookup = ref.JoinedKey();
    step.output = ref.OutputName();
    step.search = ref.table.empty();
    steps_.push_back(std::move(step));
  }
  SortByOutput(steps_);
}

JoinedRow JoinedRowProjector::Project(JoinedRow row) const {
  if (select_all_) return row;
  JoinedRow out;
  out.data.reserve(steps_.size());
  for (const Step& step : steps_) {
    const value::Value* found = row.Get(step.lookup);
    if (found == nullptr && step.search) {
      for (const auto& [key, v] : row.data) {
        if (KeyHasColumnSuffix(key, step.lookup)) {
          found = &v;
          break;
        }
      }
    }
    if (found != nullptr) out.data.Append(step.output, *found);
  }
  return out;
}

JoinedRow ProjectJoinedRow(JoinedRow row, const Projection* projection) {
  return JoinedRowProjector(projection).Project(std::move(row));
}

}  // namespace kelvane::query
