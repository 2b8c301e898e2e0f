/*
 * Binds the items of a select list to the names or expressions that supply each result column,
 * then fills result cells one row at a time. Bind first lays out labels, types, aliases and
 * columns in step, leaving plain names of an ungrouped list unbound. A second pass binds them once
 * all labels are known, since names that share a label also share their sources. For a lone star
 * it then gathers the keys beyond the schema, which Extras reads for each row.
 */
#include "query/select_list.h"

#include <algorithm>
#include <string>

#include "query/aggregate.h"

namespace kelvane::query {

namespace {

// The label of a name item: "qualifier.column" as written, or the column.
std::string NameLabel(const sql::Identifier& name) {
  return name.table.empty() ? name.value : name.table + "." + name.value;
}

}  // namespace

std::string ExpressionLabel(const sql::Expression& expression) {
  std::string text = expression.String();
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return text;
  // Only when the first parenthesis closes at the end is the pair the outermost.
  int depth = 0;
  // For "(a) + (b)" the depth returns to 0 at the first ")", before the end, so the text stays
  // whole; for "(age + 1)" that happens only at the last character, and the pair is cut.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0 && i + 1 < text.size()) return text;
  }
  return text.substr(1, text.size() - 2);
}

Expected<SelectList> SelectList::Bind(const std::vector<sql::SelectItem>& items, const Scope& scope,
                                      Grouping* grouping, NameStyle names) {
  SelectList list;
  const bool lone_star = items.size() == 1 && items.front().is_star();
  for (const sql::SelectItem& item : items) {
    if (item.is_star()) {
      if (grouping != nullptr) {
        return Fail("SELECT * cannot be used with GROUP BY or aggregates");
      }
      for (std::size_t side = 0; side < scope.size(); ++side) {
        const ScopeTable& table = scope.table(side);
        for (const storage::Column& column : table.table->schema().columns) {
          const std::string key =
              scope.joined() ? table.qualifier + "." + column.name : column.name;
          list.columns_.push_back(Column{scope.Lookup(key), std::nullopt});
          list.labels_.push_back(key);
          list.types_.push_back(column.type.name());
          list.aliases_.emplace_back();
        }
      }
      continue;
    }
    const sql::Expression& expression = *item.expression;
    const sql::Identifier* name = expression.As<sql::Identifier>();
    // Under grouping even a plain name goes through BindExpression below, so such a list is not
    // names_only.
    if (name != nullptr && grouping == nullptr) {
      list.labels_.push_back(item.alias.empty() ? NameLabel(*name) : item.alias);
      list.types_.push_back(ListColumnType(scope, *name));
      list.aliases_.push_back(item.alias);
      // An empty column holds the place, so that one index serves columns_, labels_, types_ and
      // aliases_ alike.
      list.columns_.emplace_back();
      continue;  // bound below, once every name of the list is known
    }
    Expected<BoundExpression> bound =
        BindExpression(expression, BindContext{&scope, names, "SELECT", grouping, true});
    if (!bound) return Fail(std::move(bound).error());
    list.labels_.push_back(item.alias.empty()
                               ? (name != nullptr ? NameLabel(*name) : ExpressionLabel(expression))
                               : item.alias);
    list.types_.push_back(name != nullptr && grouping != nullptr ? bound->type() : bound->type());
    list.aliases_.push_back(item.alias);
    list.columns_.push_back(Column{BoundName(), *std::move(bound)});
    list.names_only_ = false;
  }

  // Names sharing a label: each takes, in order of precedence, every one of them, the last
  // written first.
  std::size_t column = 0;
  const NameStyle style = names;
  std::vector<std::pair<std::size_t, const sql::Identifier*>> listed;  // column, name
  for (const sql::SelectItem& item : items) {
    // Counts columns as the first pass laid them out: in `*, age` over a three-column table, age
    // is column 3. Star columns never enter `listed`, so they take no sources from a name with the
    // same label.
    if (item.is_star()) {
      for (std::size_t side = 0; side < scope.size(); ++side) {
        column += scope.table(side).table->schema().columns.size();
      }
      continue;
    }
    if (const sql::Identifier* name = item.expression->As<sql::Identifier>();
        name != nullptr && grouping == nullptr) {
      listed.emplace_back(column, name);
    }
    ++column;
  }
  for (const auto& [index, name] : listed) {
    // Runs backwards because the order of appending sets the precedence: for `id AS x, code AS x`
    // both columns take code first, then id. A name also meets itself here, which adds its own
    // binding.
    for (std::size_t j = listed.size(); j-- > 0;) {
      if (list.labels_[listed[j].first] != list.labels_[index]) continue;
      Expected<BoundName> bound = BindName(scope, *listed[j].second, style);
      if (!bound) return Fail(std::move(bound).error());
      list.columns_[index].name.Append(*bound);
    }
  }

  if (lone_star) {
    if (!scope.joined()) {
      const storage::Table& table = *scope.table(0).table;
      for (std::size_t slot = 0; slot < table.slot_count(); ++slot) {
        if (!table.is_extra_slot(slot)) continue;
        BoundName extra;
        extra.Add(SlotRef{0, static_cast<std::uint32_t>(slot), true});
        list.extras_.emplace_back(table.slot_name(slot), std::move(extra));
      }
    } else {
      // A key beyond a schema that equals no label comes with the row; where several sides give
      // the same key, the later side's value takes precedence, as for labels.
      scope.ForEachSlot([&](std::string_view key, SlotRef ref) {
        if (!scope.table(ref.side).table->is_extra_slot(ref.slot)) return;
        if (std::find(list.labels_.begin(), list.labels_.end(), key) != list.labels_.end()) return;
        // One Lookup by key serves all sides, so a repeated key adds nothing. Only the last entry
        // is compared, so this relies on equal keys being visited one after another.
        if (!list.extras_.empty() && list.extras_.back().first == key) return;
        list.extras_.emplace_back(std::string(key), scope.Lookup(key));
      });
    }
  }
  return list;
}

// A name that finds no value leaves its cell untouched, so `cells` must arrive absent, as AddRow
// hands them out, with at least one cell per column.
void SelectList::Fill(const RowRef& row, EvalContext& context, std::span<value::Cell> cells) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& column = columns_[i];
    if (column.expression) {
      cells[i] = column.expression->Evaluate(row, context);
    } else if (const value::Cell* cell = column.name.Read(row)) {
      cells[i] = *cell;
    }
  }
}

// Reads only the name and ignores any expression, hence the names_only condition.
value::Cell SelectList::NameValue(std::size_t column, const RowRef& row) const {
  const value::Cell* cell = columns_[column].name.Read(row);
  return cell != nullptr ? *cell : value::Cell();
}

value::Row SelectList::Extras(const RowRef& row) const {
  value::Row extras;
  for (const auto& [key, name] : extras_) {
    if (const value::Cell* cell = name.Read(row)) extras.Append(key, cell->ToValue());
  }
  return extras;
}

void SelectList::AppendExtras(const RowRef& row, ResultRows* rows) const {
  value::Row extras = Extras(row);
  // Empty extras are not stored, so ResultRows::Extras gives nullptr for such a row. SetExtras
  // attaches to the last row, so the row must be added first.
  if (!extras.empty()) rows->SetExtras(std::move(extras));
}

}  // namespace kelvane::query
