#include "query/planner.h"

#include <string>
#include <utility>

#include "query/predicate.h"
#include "sql/conversion.h"
#include "storage/column.h"

namespace kelvane::query {

namespace {

Expected<const storage::Table*> FindTable(const storage::Database& db, const std::string& name) {
  const storage::Table* table = db.FindTable(name);
  if (table == nullptr) return Failf("table not found: {}", name);
  return table;
}

// The WHERE predicate, or the always-true one when there is no condition.
Expected<Predicate> PredicateOrTrue(const std::optional<sql::Expression>& where) {
  if (!where.has_value()) return Predicate::MatchAll();
  return BuildPredicate(&*where);
}

// The value to store for `literal` in `column` of `table`: converted to the column's type when
// the schema has the column, as written otherwise.
Expected<value::Value> ValueForColumn(const storage::Table& table, const std::string& column,
                                      const sql::Literal& literal) {
  const storage::Column* definition = table.schema().FindColumn(column);
  if (definition == nullptr) return literal.value;
  Expected<sql::Literal> converted = sql::ConvertLiteralToSchemaType(literal, definition->type.name());
  if (!converted) return Fail(std::move(converted).error().Wrap("column '" + column + "': "));
  return std::move(converted->value);
}

Expected<JoinType> JoinTypeFromText(const std::string& text) {
  if (text == "INNER") return JoinType::kInner;
  if (text == "LEFT") return JoinType::kLeft;
  if (text == "RIGHT") return JoinType::kRight;
  if (text == "FULL") return JoinType::kFull;
  return Failf("unsupported JOIN type: {}", text);
}

Expected<JoinNode> PlanJoin(const sql::JoinClause& join, const storage::Database& db) {
  if (db.FindTable(join.right_table.value) == nullptr) {
    return Failf("right table not found: {}", join.right_table.value);
  }
  const auto* condition = join.on_condition.As<sql::BinaryExpression>();
  if (condition == nullptr) return Fail("JOIN ON condition must be a comparison expression");
  if (condition->op != "=") return Fail("JOIN ON condition must use = operator");
  const sql::Identifier* left =
      condition->left == nullptr ? nullptr : condition->left->As<sql::Identifier>();
  if (left == nullptr) return Fail("left side of JOIN condition must be an identifier");
  const sql::Identifier* right =
      condition->right == nullptr ? nullptr : condition->right->As<sql::Identifier>();
  if (right == nullptr) return Fail("right side of JOIN condition must be an identifier");
  Expected<JoinType> type = JoinTypeFromText(join.join_type);
  if (!type) return Fail(std::move(type).error());
  return JoinNode{join.right_table.value, *type, left->value, right->value};
}

// Fails with "ambiguous column name: <name>" for the first unqualified name of the select list
// that more than one of the joined tables has as a column.
Status CheckUnambiguous(const sql::SelectStatement& statement, const storage::Database& db) {
  std::vector<const storage::Table*> tables = {db.FindTable(statement.table_name.value)};
  for (const sql::JoinClause& join : statement.joins) {
    tables.push_back(db.FindTable(join.right_table.value));
  }
  for (const sql::Identifier& field : statement.fields) {
    if (!field.table.empty() || field.value == "*") continue;
    std::size_t owners = 0;
    for (const storage::Table* table : tables) {
      if (table->schema().FindColumn(field.value) != nullptr) ++owners;
    }
    if (owners > 1) return Failf("ambiguous column name: {}", field.value);
  }
  return Ok();
}

Projection ProjectionOf(const std::vector<sql::Identifier>& fields) {
  if (fields.size() == 1 && fields.front().value == "*") return NewProjection();
  Projection projection;
  projection.columns.reserve(fields.size());
  for (const sql::Identifier& field : fields) {
    projection.columns.push_back(ColumnRef{field.table, field.value});
  }
  return projection;
}

}  // namespace

Expected<SelectNode> PlanSelect(const sql::SelectStatement& statement,
                                const storage::Database& db) {
  if (Expected<const storage::Table*> table = FindTable(db, statement.table_name.value); !table) {
    return Fail(std::move(table).error());
  }
  SelectNode node;
  node.table_name = statement.table_name.value;
  // The condition is built before the joins are looked at, so its errors come first.
  if (statement.where.has_value()) {
    Expected<Predicate> predicate = BuildPredicate(&*statement.where);
    if (!predicate) return Fail(std::move(predicate).error());
    node.predicate = std::move(*predicate);
  }
  node.joins.reserve(statement.joins.size());
  for (const sql::JoinClause& join : statement.joins) {
    Expected<JoinNode> planned = PlanJoin(join, db);
    if (!planned) return Fail(std::move(planned).error());
    node.joins.push_back(std::move(*planned));
  }
  if (!node.joins.empty()) {
    if (Status unambiguous = CheckUnambiguous(statement, db); !unambiguous) {
      return Fail(std::move(unambiguous).error());
    }
  }
  node.projection = ProjectionOf(statement.fields);
  return node;
}

Expected<InsertNode> PlanInsert(const sql::InsertStatement& statement,
                                const storage::Database& db) {
  Expected<const storage::Table*> table = FindTable(db, statement.table_name.value);
  if (!table) return Fail(std::move(table).error());
  if (statement.columns.size() != statement.values.size()) {
    return Failf("column count ({}) does not match value count ({})", statement.columns.size(),
                 statement.values.size());
  }
  InsertNode node;
  node.table_name = statement.table_name.value;
  for (std::size_t i = 0; i < statement.columns.size(); ++i) {
    const sql::Literal* literal = statement.values[i].As<sql::Literal>();
    if (literal == nullptr) return Fail("only literals supported in VALUES");
    const std::string& column = statement.columns[i].value;
    Expected<value::Value> v = ValueForColumn(**table, column, *literal);
    if (!v) return Fail(std::move(v).error());
    node.row.Set(column, std::move(*v));
  }
  return node;
}

Expected<UpdateNode> PlanUpdate(const sql::UpdateStatement& statement,
                                const storage::Database& db) {
  Expected<const storage::Table*> table = FindTable(db, statement.table_name.value);
  if (!table) return Fail(std::move(table).error());
  UpdateNode node;
  node.table_name = statement.table_name.value;
  // Assignments hold literals by construction (the parser refuses anything else in SET), so
  // there is no "only literals supported in SET clause" case left to check here.
  for (const sql::Assignment& assignment : statement.updates) {
    Expected<value::Value> v = ValueForColumn(**table, assignment.column, assignment.value);
    if (!v) return Fail(std::move(v).error());
    node.updates.Set(assignment.column, std::move(*v));
  }
  Expected<Predicate> predicate = PredicateOrTrue(statement.where);
  if (!predicate) return Fail(std::move(predicate).error());
  node.predicate = std::move(*predicate);
  return node;
}

Expected<DeleteNode> PlanDelete(const sql::DeleteStatement& statement,
                                const storage::Database& db) {
  Expected<const storage::Table*> table = FindTable(db, statement.table_name.value);
  if (!table) return Fail(std::move(table).error());
  DeleteNode node;
  node.table_name = statement.table_name.value;
  Expected<Predicate> predicate = PredicateOrTrue(statement.where);
  if (!predicate) return Fail(std::move(predicate).error());
  node.predicate = std::move(*predicate);
  return node;
}

Expected<PlanNode> Plan(const sql::Statement& statement, const storage::Database& db) {
  const auto lift = [](auto planned) -> Expected<PlanNode> {
    if (!planned) return Fail(std::move(planned).error());
    return PlanNode(std::move(*planned));
  };
  if (const auto* select = std::get_if<sql::SelectStatement>(&statement)) {
    return lift(PlanSelect(*select, db));
  }
  if (const auto* insert = std::get_if<sql::InsertStatement>(&statement)) {
    return lift(PlanInsert(*insert, db));
  }
  if (const auto* update = std::get_if<sql::UpdateStatement>(&statement)) {
    return lift(PlanUpdate(*update, db));
  }
  if (const auto* remove = std::get_if<sql::DeleteStatement>(&statement)) {
    return lift(PlanDelete(*remove, db));
  }
  return Failf("unsupported statement type: {}", sql::StatementKindName(statement));
}

}  // namespace kelvane::query
