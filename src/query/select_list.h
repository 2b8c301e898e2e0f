// SelectList: a select list (or a RETURNING list) bound to the tables it reads: the labels and
// types of the result's columns, and the filling of each result row.
//
// `*` stands for every column of the schema (joins: every "<qualifier>.<column>" of each table in
// turn), and a lone `*` brings along the keys a row holds beyond its schema as the row's extras
// (joins: as "<qualifier>.<key>"). A name is labelled as written ("users.age" or "age", folded
// to lower case) and typed from the schema (see ListColumnType); where several names of the list
// have one label, the last of them that finds a value gives each of them its value. Any other
// expression is labelled by its alias (AS), or else by its text, and typed by what it computes.
// In a grouped statement every item is bound to the groups (see aggregate.h).
//
// Immutable once bound; filling needs the locks of the tables it reads.

#ifndef KELVANE_QUERY_SELECT_LIST_H_
#define KELVANE_QUERY_SELECT_LIST_H_

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "query/bound_name.h"
#include "query/expression.h"
#include "query/result.h"
#include "sql/ast.h"
#include "value/cell.h"

namespace kelvane::query {

class Grouping;

class SelectList {
 public:
  // Binds `items` over `scope` (both must outlive the list), to the groups of `grouping` when
  // the statement is grouped (null otherwise). Fails as BindExpression does, and with "SELECT *
  // with aggregates needs every column in GROUP BY" style errors of grouping.
  static Expected<SelectList> Bind(const std::vector<sql::SelectItem>& items, const Scope& scope,
                                   Grouping* grouping, NameStyle names = NameStyle::kList);

  SelectList(SelectList&&) noexcept = default;
  SelectList& operator=(SelectList&&) noexcept = default;

  std::size_t width() const { return columns_.size(); }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::vector<std::string>& types() const { return types_; }
  // The alias each item was given (empty for none), by column.
  const std::vector<std::string>& aliases() const { return aliases_; }

  // Appends the result row of `row` to `rows`: one cell per column (absent where there is no
  // value), and the row's extras, if any.
  void Append(const RowRef& row, EvalContext& context, ResultRows* rows) const {
    Fill(row, context, rows->AddRow());
    if (!extras_.empty()) AppendExtras(row, rows);
  }

  // Fills `cells`, one per column, with the values of `row`.
  void Fill(const RowRef& row, EvalContext& context, std::span<value::Cell> cells) const;

  // Whether every column is a name: reading one can never fail.
  bool names_only() const { return names_only_; }
  // The value of `row` in column `column` of a list that is names_only (absent when none).
  value::Cell NameValue(std::size_t column, const RowRef& row) const;

  // The row's keys beyond the schemas, for a lone `*` (empty otherwise).
  value::Row Extras(const RowRef& row) const;
  bool has_extras() const { return !extras_.empty(); }

 private:
  SelectList() = default;

  // Gives the last row of `rows` the extras `row` holds.
  void AppendExtras(const RowRef& row, ResultRows* rows) const;

  struct Column {
    // A name (with every name of the list sharing its label), or an expression.
    BoundName name;
    std::optional<BoundExpression> expression;
  };
  std::vector<Column> columns_;
  std::vector<std::string> labels_;
  std::vector<std::string> types_;
  std::vector<std::string> aliases_;
  // A lone `*`: the keys beyond the schemas that are no label, in key order.
  std::vector<std::pair<std::string, BoundName>> extras_;
  bool names_only_ = true;
};

// The label of an expression that is no plain name: its text without the outermost
// parentheses ("age + 1", "COUNT(*)").
std::string ExpressionLabel(const sql::Expression& expression);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_SELECT_LIST_H_
