/*
 * Turns a parsed data statement into a plan node with its tables found, its names bound to columns
 * and its literals converted to column types. Plan picks the planner for the statement's kind;
 * each planner finds the table, builds the condition and hands both to BindSelect or BindWrite,
 * whose result the node shares. The first failure met is returned, so the order of the steps
 * decides which error a faulty statement reports. ValuesRebindable and RebindValues form the
 * second path: they let a node already planned take new literal values, redoing only the parts
 * that literals decide while the rest stays bound.
 */
#include "query/planner.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "query/aggregate.h"
#include "query/bound_statement.h"
#include "query/predicate.h"
#include "sql/conversion.h"
#include "sql/parameters.h"
#include "storage/column.h"

namespace kelvane::query {

namespace {

// Turns the database's null for an unknown name into an error naming the table, so callers that
// pass this check can dereference the pointer. The caller gets a share of the table's ownership.
Expected<std::shared_ptr<storage::Table>> FindTable(const storage::Database& db,
                                                    const std::string& name) {
  std::shared_ptr<storage::Table> table = db.FindTable(name);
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
  Expected<sql::Literal> converted =
      sql::ConvertLiteralToSchemaType(literal, definition->type.name());
  // The wrap puts the column's name in front of the conversion's own message, which is given only
  // the literal and the type name.
  if (!converted) return Fail(std::move(converted).error().Wrap("column '" + column + "': "));
  return std::move(converted->value);
}

// The match is exact and in upper case. Any other text fails here, so a JoinType made by this
// function is one of the four named kinds.
Expected<JoinType> JoinTypeFromText(const std::string& text) {
  if (text == "INNER") return JoinType::kInner;
  if (text == "LEFT") return JoinType::kLeft;
  if (text == "RIGHT") return JoinType::kRight;
  if (text == "FULL") return JoinType::kFull;
  return Failf("unsupported JOIN type: {}", text);
}

// The qualifier and alias of each side, in order: the FROM table, then each joined table.
struct SideName {
  std::string name;
  // Empty when the statement gives the table no alias.
  std::string alias;
  // An alias hides the table's own name: for a side with name "users" and alias "u", the qualifier
  // "u" matches and "users" does not. Without an alias the name itself is compared.
  bool Names(std::string_view qualifier) const {
    return qualifier == (alias.empty() ? name : alias) || (!alias.empty() && qualifier == alias);
  }
};

// The side before `side` that `qualifier` names (the last such), if any.
std::optional<std::size_t> EarlierSide(const std::vector<SideName>& sides, std::size_t side,
                                       std::string_view qualifier) {
  // The test comes before the decrement, so the unsigned index never wraps: side 2 tries 1 and
  // then 0, and side 0 tries nothing. Going down makes the nearest earlier side win when two share
  // a name.
  for (std::size_t i = side; i-- > 0;) {
    if (sides[i].Names(qualifier)) return i;
  }
  return std::nullopt;
}

// Plans the join of sides[side], which must already be in `sides` along with those before it. The
// ON condition has to be a plain `identifier = identifier`; each other shape gets its own message.
// Whether the columns exist is not checked here, only which table each belongs to.
Expected<JoinNode> PlanJoin(const sql::JoinClause& join, const storage::Database& db,
                            const std::vector<SideName>& sides, std::size_t side) {
  if (db.FindTable(join.right_table.value) == nullptr) {
    return Failf("right table not found: {}", join.right_table.value);
  }
  // As gives null for any other kind of expression, so the null test has to come before
  // IsComparison is called.
  const auto* condition = join.on_condition.As<sql::BinaryExpression>();
  if (condition == nullptr || !condition->IsComparison()) {
    return Fail("JOIN ON condition must be a comparison expression");
  }
  if (condition->op != "=") return Fail("JOIN ON condition must use = operator");
  const sql::Identifier* left = condition->left->As<sql::Identifier>();
  if (left == nullptr) return Fail("left side of JOIN condition must be an identifier");
  const sql::Identifier* right = condition->right->As<sql::Identifier>();
  if (right == nullptr) return Fail("right side of JOIN condition must be an identifier");
  Expected<JoinType> type = JoinTypeFromText(join.join_type);
  if (!type) return Fail(std::move(type).error());
  // Written either way round: the name qualified by the joined table is its column.
  const bool left_names_joined = !left->table.empty() && sides[side].Names(left->table) &&
                                 !EarlierSide(sides, side, left->table).has_value();
  // The mirror case, where the right name belongs to an earlier table. Both flags stay false when
  // the qualifier fits the joined table and an earlier one alike, as in an unaliased self-join,
  // and the names then keep their written order.
  const bool right_names_earlier = !right->table.empty() &&
                                   EarlierSide(sides, side, right->table).has_value() &&
                                   !sides[side].Names(right->table);
  // After this, `left` is the earlier table's column and `right` the joined table's. With users
  // joined to orders, `orders.user_id = users.id` swaps by the first flag, and `user_id =
  // users.id` by the second, since an unqualified left name can then be taken as the joined
  // table's. `id = orders.user_id` is left alone.
  if (left_names_joined || (right_names_earlier && left->table.empty())) std::swap(left, right);
  JoinNode node{join.right_table.value, *type, left->value, right->value, 0};
  // Uses `left` after the swap, so the qualifier looked up is the earlier table's. An unqualified
  // name keeps side 0, the FROM table.
  if (!left->table.empty()) node.left_side = EarlierSide(sides, side, left->table).value_or(0);
  return node;
}

// A non-negative integer constant of LIMIT or OFFSET.
Expected<std::int64_t> CountOf(const sql::Expression& expression, std::string_view clause) {
  // Only a literal is accepted and nothing is evaluated, so `2 * 3` is refused although its value
  // is constant. The kind is tested before AsInt is called, and zero passes.
  const sql::Literal* literal = expression.As<sql::Literal>();
  if (literal == nullptr || literal->kind != sql::LiteralKind::kInt || literal->value.AsInt() < 0) {
    return Failf("{} must be a non-negative integer, got {}", clause, expression.String());
  }
  return literal->value.AsInt();
}

// Whether the statement groups: GROUP BY, or an aggregate in its select list, HAVING or ORDER BY.
bool IsGrouped(const sql::SelectStatement& statement) {
  // HAVING is enough by itself, with or without an aggregate in it, because BindSelect binds its
  // condition against the grouping.
  if (!statement.group_by.empty() || statement.having) return true;
  for (const sql::SelectItem& item : statement.items) {
    // An item may carry no expression, so that is tested before it is dereferenced.
    if (item.expression && ContainsAggregate(*item.expression)) return true;
  }
  for (const sql::OrderItem& item : statement.order_by) {
    if (ContainsAggregate(item.expression)) return true;
  }
  return false;
}

// The ORDER BY keys of `statement` over the select list `list`.
Status BindOrder(const sql::SelectStatement& statement, BoundSelect& bound) {
  // Reads the list, scope and grouping of `bound`, so BindSelect must have set these before the
  // call. Each key ends up either as a column of the select list or as an expression of its own,
  // tried in this order: position, alias, same text as a selected item, new expression.
  const SelectList& list = *bound.list;
  for (const sql::OrderItem& item : statement.order_by) {
    BoundSelect::OrderKey key;
    key.descending = item.descending;
    const sql::Expression& expression = item.expression;
    if (const sql::Literal* literal = expression.As<sql::Literal>();
        literal != nullptr && literal->kind == sql::LiteralKind::kInt) {
      const std::int64_t position = literal->value.AsInt();
      // Positions count from 1: with a list of three columns, 1 to 3 pass and become columns 0 to
      // 2, while 0 and 4 fail. Testing for less than 1 first keeps a negative number from reaching
      // the unsigned cast below.
      if (position < 1 || position > static_cast<std::int64_t>(list.width())) {
        return Failf("ORDER BY position {} is not in select list", position);
      }
      key.column = static_cast<std::size_t>(position - 1);
    } else {
      const std::string text = ExpressionLabel(expression);
      const sql::Identifier* name = expression.As<sql::Identifier>();
      // The loop stops at its first hit, so the leftmost of two equal aliases wins. A qualified
      // name such as `t.total` is never taken as an alias.
      for (std::size_t i = 0; i < list.width() && !key.column; ++i) {
        if (name != nullptr && name->table.empty() && list.aliases()[i] == name->value) {
          key.column = i;
        }
      }
      // Items are compared by their label text, and a hit reuses the value already in the list.
      // The widths must agree because an item that stands for several columns shifts those after
      // it, and item i would then no longer be column i.
      for (std::size_t i = 0; i < statement.items.size() && !key.column; ++i) {
        const sql::SelectItem& selected = statement.items[i];
        if (selected.expression && ExpressionLabel(*selected.expression) == text &&
            list.width() == statement.items.size()) {
          key.column = i;
        }
      }
      // Nothing in the list fits, so the key has to be computed from the source rows. DISTINCT
      // rules that out: one output row may stand for several source rows that differ in such a
      // key.
      if (!key.column) {
        if (statement.distinct) {
          return Fail("for SELECT DISTINCT, ORDER BY expressions must appear in select list");
        }
        // The grouping pointer is null for a statement that does not group; otherwise the key is
        // bound against the groups, like HAVING.
        Expected<BoundExpression> bound_key =
            BindExpression(expression, BindContext{bound.scope.get(), NameStyle::kList, "ORDER BY",
                                                   bound.grouping.get(), true});
        if (!bound_key) return Fail(std::move(bound_key).error());
        key.expression = *std::move(bound_key);
      }
    }
    bound.order.push_back(std::move(key));
  }
  return Ok();
}

// The WHERE condition bound to the tables of `scope`.
Expected<BoundCondition> BindWhere(const Predicate& predicate, const Scope& scope) {
  // The grouping is null even for a grouped select, since WHERE filters single rows before any
  // group is formed.
  return BoundCondition::Bind(predicate.condition(),
                              BindContext{&scope, NameStyle::kCondition, "WHERE", nullptr, true});
}

// Binds everything of a select except the building of its WHERE, which arrives as `predicate`.
// `joins` must be parallel to statement.joins, because entry i of both describes the same join.
// Errors surface in the order tables, WHERE, GROUP BY, select list, HAVING, ORDER BY, LIMIT,
// OFFSET.
Expected<std::shared_ptr<BoundSelect>> BindSelect(const sql::SelectStatement& statement,
                                                  const storage::Database& db,
                                                  const Predicate& predicate,
                                                  const std::vector<JoinNode>& joins) {
  auto bound = std::make_shared<BoundSelect>();
  std::vector<ScopeTable> scope_tables;
  Expected<std::shared_ptr<storage::Table>> from = FindTable(db, statement.table_name().value);
  if (!from) return Fail(std::move(from).error());
  // The scope below holds plain pointers to the tables; the shared pointers kept here make sure
  // those tables live as long as the bound select.
  bound->tables.push_back(*from);
  // The FROM table goes in first and the joined tables follow in statement order, so a table's
  // index in the scope is the side number that the join steps use.
  scope_tables.push_back(ScopeTable{from->get(), statement.from.Qualifier(), statement.from.alias});
  for (std::size_t i = 0; i < joins.size(); ++i) {
    Expected<std::shared_ptr<storage::Table>> table = FindTable(db, joins[i].target_table);
    if (!table) return Fail(std::move(table).error());
    bound->tables.push_back(*table);
    const sql::JoinClause& join = statement.joins[i];
    scope_tables.push_back(ScopeTable{
        table->get(), join.alias.empty() ? join.right_table.value : join.alias, join.alias});
    bound->joins.push_back(JoinStep{joins[i].join_type, joins[i].left_side, joins[i].left_on_column,
                                    joins[i].right_on_column});
  }
  bound->scope = std::make_unique<Scope>(std::move(scope_tables));
  const Scope& scope = *bound->scope;

  // An empty predicate means the statement has no WHERE; bound->where then stays unset.
  if (predicate) {
    Expected<BoundCondition> where = BindWhere(predicate, scope);
    if (!where) return Fail(std::move(where).error());
    bound->where = *std::move(where);
  }
  // Has to come before the select list, HAVING and ORDER BY are bound, as all three take the
  // grouping's pointer, and a null there means an ungrouped select.
  if (IsGrouped(statement)) {
    Expected<std::unique_ptr<Grouping>> grouping = Grouping::Make(statement.group_by, scope);
    if (!grouping) return Fail(std::move(grouping).error());
    bound->grouping = *std::move(grouping);
  }
  Expected<SelectList> list = SelectList::Bind(statement.items, scope, bound->grouping.get());
  if (!list) return Fail(std::move(list).error());
  bound->list = *std::move(list);
  if (statement.having) {
    // Unlike WHERE, the condition is both built and bound here, since the plan node has no field
    // for it.
    Expected<Condition> having = BuildCondition(&*statement.having, "HAVING");
    if (!having) return Fail(std::move(having).error());
    Expected<BoundCondition> bound_having = BoundCondition::Bind(
        *having, BindContext{&scope, NameStyle::kList, "HAVING", bound->grouping.get(), true});
    if (!bound_having) return Fail(std::move(bound_having).error());
    bound->having = *std::move(bound_having);
  }
  bound->distinct = statement.distinct;
  // Must follow the assignment of bound->list, which BindOrder dereferences to resolve positions
  // and aliases.
  if (Status order = BindOrder(statement, *bound); !order) return Fail(std::move(order).error());
  if (statement.limit) {
    Expected<std::int64_t> limit = CountOf(*statement.limit, "LIMIT");
    if (!limit) return Fail(std::move(limit).error());
    bound->limit = *limit;
  }
  if (statement.offset) {
    Expected<std::int64_t> offset = CountOf(*statement.offset, "OFFSET");
    if (!offset) return Fail(std::move(offset).error());
    bound->offset = *offset;
  }
  return bound;
}

// The write's table alone as a scope, its WHERE and its RETURNING list bound.
Expected<std::shared_ptr<BoundWrite>> BindWrite(std::shared_ptr<storage::Table> table,
                                                const Predicate* predicate,
                                                const std::vector<sql::SelectItem>& returning) {
  auto bound = std::make_shared<BoundWrite>();
  bound->table = std::move(table);
  // Reads bound->table because the parameter `table` has just been moved from. The scope keeps a
  // plain pointer, valid because `bound` owns a share of the table.
  bound->scope = std::make_unique<Scope>(
      std::vector<ScopeTable>{ScopeTable{bound->table.get(), bound->table->name(), ""}});
  // INSERT passes a null pointer, having no condition at all; UPDATE and DELETE pass the node's
  // predicate.
  if (predicate != nullptr && *predicate) {
    Expected<BoundCondition> where = BindWhere(*predicate, *bound->scope);
    if (!where) return Fail(std::move(where).error());
    bound->where = *std::move(where);
  }
  if (!returning.empty()) {
    for (const sql::SelectItem& item : returning) {
      // Looked for before binding, so that an aggregate gets this message; the list below is bound
      // without a grouping.
      if (item.expression && ContainsAggregate(*item.expression)) {
        return Fail("aggregate functions are not allowed in RETURNING");
      }
    }
    Expected<SelectList> list = SelectList::Bind(returning, *bound->scope, nullptr);
    if (!list) return Fail(std::move(list).error());
    bound->returning = *std::move(list);
  }
  return bound;
}

// The value a VALUES entry gives `column`: its literal converted, or the constant of an
// expression of literals.
Expected<value::Value> InsertedValue(const storage::Table& table, const std::string& column,
                                     const sql::Expression& expression) {
  if (const sql::Literal* literal = expression.As<sql::Literal>()) {
    return ValueForColumn(table, column, *literal);
  }
  // An expression of constants (-5, 2 * 3, 'a' || 'b'): computed now, then converted as the
  // literal of its value would be.
  const Scope scope({ScopeTable{&table, table.name(), ""}});
  // Names are not allowed in VALUES, as there is no row yet to read them from. That is also why an
  // empty RowRef is enough for the evaluation below.
  Expected<BoundExpression> bound =
      BindExpression(expression, BindContext{&scope, NameStyle::kCondition, "VALUES", nullptr,
                                             /*allow_names=*/false});
  if (!bound) return Fail(std::move(bound).error());
  EvalContext context;
  const value::Cell cell = bound->Evaluate(RowRef{}, context);
  // Evaluation reports failure through the context and not through its result, so this has to be
  // checked before `cell` is used.
  if (context.error) return Fail(*std::move(context.error));
  sql::Literal literal;
  if (cell.is_absent()) {
    literal.kind = sql::LiteralKind::kNull;
  } else {
    literal.value = cell.ToValue();
    // The kind is derived from the computed value: `2 * 3` gives an int literal 6, and whatever is
    // not int, float or bool counts as a string.
    literal.kind = literal.value.is_int()     ? sql::LiteralKind::kInt
                   : literal.value.is_float() ? sql::LiteralKind::kFloat
                   : literal.value.is_bool()  ? sql::LiteralKind::kBool
                                              : sql::LiteralKind::kString;
  }
  // The text is filled in too, so that the conversion receives a complete literal: 6 gets the text
  // form of 6.
  literal.token_literal = value::FormatValue(literal.value);
  return ValueForColumn(table, column, literal);
}

// The rows of VALUES, each value converted for its column (the schema's columns in order when
// the statement lists none).
Expected<std::vector<value::Row>> InsertedRows(const sql::InsertStatement& statement,
                                               const storage::Table& table) {
  std::vector<std::string> columns;
  if (statement.columns.empty()) {
    for (const storage::Column& column : table.schema().columns) columns.push_back(column.name);
  } else {
    for (const sql::Identifier& column : statement.columns) columns.push_back(column.value);
  }
  std::vector<value::Row> rows;
  rows.reserve(statement.rows.size());
  for (const std::vector<sql::Expression>& values : statement.rows) {
    // Checked for each row before values[i] is read, which would otherwise run past the end of a
    // short row. For columns (a, b), the rows (1, 2) and (3) fail at the second with counts 2 and
    // 1, and the first is dropped with it.
    if (columns.size() != values.size()) {
      return Failf("column count ({}) does not match value count ({})", columns.size(),
                   values.size());
    }
    value::Row row;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      Expected<value::Value> v = InsertedValue(table, columns[i], values[i]);
      if (!v) return Fail(std::move(v).error());
      row.Set(columns[i], std::move(*v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The converted values of the SET assignments that are literals; the others are computed per
// row when the statement runs.
Expected<value::Row> LiteralUpdates(const sql::UpdateStatement& statement,
                                    const storage::Table& table) {
  // Assignments that are not literals are passed over in silence; PlanUpdate collects and binds
  // exactly those, so the two tests must stay opposites.
  value::Row updates;
  for (const sql::Assignment& assignment : statement.updates) {
    if (const sql::Literal* literal = assignment.value.As<sql::Literal>()) {
      Expected<value::Value> v = ValueForColumn(table, assignment.column, *literal);
      if (!v) return Fail(std::move(v).error());
      updates.Set(assignment.column, std::move(*v));
    }
  }
  return updates;
}

// The WHERE of `where` bound to `scope`, into `node_predicate` and `bound_where`.
Status RebindWhere(const std::optional<sql::Expression>& where, bool match_all_without,
                   const Scope& scope, Predicate& node_predicate,
                   std::optional<BoundCondition>& bound_where) {
  // The common case: comparisons of names with literals, whose names stay bound.
  if (where.has_value() && node_predicate && bound_where.has_value()) {
    // Succeeds only when the new WHERE can take the place of the old condition with its names
    // still bound; an empty result falls through to the full rebuild below.
    if (std::optional<Condition> retargeted =
            RetargetedCondition(node_predicate.condition(), *where)) {
      // Must run before the next line, which moves the condition into the node's predicate.
      bound_where->Retarget(*retargeted);
      node_predicate = Predicate(*std::move(retargeted));
      return Ok();
    }
  }
  Predicate predicate;
  if (where.has_value()) {
    Expected<Predicate> built = BuildPredicate(&*where);
    if (!built) return Fail(std::move(built).error());
    predicate = *std::move(built);
  } else if (match_all_without) {
    // Keeps what the planners do: UPDATE and DELETE without a WHERE get an always-true predicate,
    // while a SELECT keeps an empty one.
    predicate = Predicate::MatchAll();
  }
  // Cleared first, so that a statement without a condition does not go on using the bound WHERE of
  // the previous run.
  bound_where.reset();
  if (predicate) {
    Expected<BoundCondition> bound = BindWhere(predicate, scope);
    if (!bound) return Fail(std::move(bound).error());
    bound_where = *std::move(bound);
  }
  node_predicate = std::move(predicate);
  return Ok();
}

}  // namespace

Expected<SelectNode> PlanSelect(const sql::SelectStatement& statement,
                                const storage::Database& db) {
  // Only the error matters here: a missing FROM table is reported ahead of every other fault.
  // BindSelect finds the table again and keeps it.
  if (Expected<std::shared_ptr<storage::Table>> table = FindTable(db, statement.table_name().value);
      !table) {
    return Fail(std::move(table).error());
  }
  // The FROM table counts too, hence the added 1.
  if (statement.joins.size() + 1 > kMaxTables) {
    return Failf("too many tables in one statement (at most {})", kMaxTables);
  }
  SelectNode node;
  node.table_name = statement.table_name().value;
  // The condition is built before the joins are looked at, so its errors come first.
  if (statement.where.has_value()) {
    Expected<Predicate> predicate = BuildPredicate(&*statement.where);
    if (!predicate) return Fail(std::move(predicate).error());
    node.predicate = std::move(*predicate);
  }
  // Every side is listed before any join is planned, because PlanJoin needs the joined table's own
  // names as well as those of the tables before it.
  std::vector<SideName> sides = {SideName{statement.table_name().value, statement.from.alias}};
  for (const sql::JoinClause& join : statement.joins) {
    sides.push_back(SideName{join.right_table.value, join.alias});
  }
  node.joins.reserve(statement.joins.size());
  for (std::size_t i = 0; i < statement.joins.size(); ++i) {
    // Join i brings in side i + 1, side 0 being the FROM table.
    Expected<JoinNode> planned = PlanJoin(statement.joins[i], db, sides, i + 1);
    if (!planned) return Fail(std::move(planned).error());
    node.joins.push_back(std::move(*planned));
  }
  Expected<std::shared_ptr<BoundSelect>> bound =
      BindSelect(statement, db, node.predicate, node.joins);
  if (!bound) return Fail(std::move(bound).error());
  node.bound = *std::move(bound);
  return node;
}

Expected<InsertNode> PlanInsert(const sql::InsertStatement& statement,
                                const storage::Database& db) {
  Expected<std::shared_ptr<storage::Table>> table = FindTable(db, statement.table_name.value);
  if (!table) return Fail(std::move(table).error());
  InsertNode node;
  node.table_name = statement.table_name.value;
  // The values are converted before RETURNING is bound, so a bad value is reported ahead of a bad
  // RETURNING list.
  Expected<std::vector<value::Row>> rows = InsertedRows(statement, **table);
  if (!rows) return Fail(std::move(rows).error());
  node.rows = *std::move(rows);
  Expected<std::shared_ptr<BoundWrite>> bound = BindWrite(*table, nullptr, statement.returning);
  if (!bound) return Fail(std::move(bound).error());
  node.bound = *std::move(bound);
  return node;
}

Expected<UpdateNode> PlanUpdate(const sql::UpdateStatement& statement,
                                const storage::Database& db) {
  Expected<std::shared_ptr<storage::Table>> table = FindTable(db, statement.table_name.value);
  if (!table) return Fail(std::move(table).error());
  UpdateNode node;
  node.table_name = statement.table_name.value;
  // Literals are converted to their columns' types now; other values are computed per row.
  Expected<value::Row> updates = LiteralUpdates(statement, **table);
  if (!updates) return Fail(std::move(updates).error());
  node.updates = *std::move(updates);
  // The assignments LiteralUpdates passes over. They are bound last, as they need the scope that
  // BindWrite makes; the pointers refer into `statement` and are used only within this call.
  std::vector<const sql::Assignment*> computed;
  for (const sql::Assignment& assignment : statement.updates) {
    if (!assignment.value.Is<sql::Literal>()) computed.push_back(&assignment);
  }
  Expected<Predicate> predicate = PredicateOrTrue(statement.where);
  if (!predicate) return Fail(std::move(predicate).error());
  node.predicate = std::move(*predicate);
  Expected<std::shared_ptr<BoundWrite>> bound =
      BindWrite(*table, &node.predicate, statement.returning);
  if (!bound) return Fail(std::move(bound).error());
  for (const sql::Assignment* assignment : computed) {
    // Tested before binding, so that an aggregate on the right of SET is refused with its own
    // message. The column and value pushed below stay parallel: entry i of one belongs to entry i
    // of the other.
    if (ContainsAggregate(assignment->value)) {
      return Fail("aggregate functions are not allowed in UPDATE");
    }
    Expected<BoundExpression> value = BindExpression(
        assignment->value,
        BindContext{(*bound)->scope.get(), NameStyle::kCondition, "SET", nullptr, true});
    if (!value) return Fail(std::move(value).error());
    (*bound)->columns.push_back(assignment->column);
    (*bound)->values.push_back(*std::move(value));
  }
  node.bound = *std::move(bound);
  return node;
}

// The predicate is always set, to the always-true one when there is no WHERE, so a DELETE without
// a condition covers every row.
Expected<DeleteNode> PlanDelete(const sql::DeleteStatement& statement,
                                const storage::Database& db) {
  Expected<std::shared_ptr<storage::Table>> table = FindTable(db, statement.table_name.value);
  if (!table) return Fail(std::move(table).error());
  DeleteNode node;
  node.table_name = statement.table_name.value;
  Expected<Predicate> predicate = PredicateOrTrue(statement.where);
  if (!predicate) return Fail(std::move(predicate).error());
  node.predicate = std::move(*predicate);
  Expected<std::shared_ptr<BoundWrite>> bound =
      BindWrite(*table, &node.predicate, statement.returning);
  if (!bound) return Fail(std::move(bound).error());
  node.bound = *std::move(bound);
  return node;
}

Expected<PlanNode> Plan(const sql::Statement& statement, const storage::Database& db) {
  // Widens the result of any of the four planners to a PlanNode, passing an error on unchanged.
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

namespace kelvane::query {

// Counts the placeholders in the places RebindValues redoes and compares them with those of the
// whole statement. In `SET a = p, b = b + p WHERE id = p`, with each p a placeholder literal, two
// of three are counted: `b + p` was bound as an expression when planned, so the answer is false.
bool ValuesRebindable(sql::Statement& statement) {
  std::size_t rebound = 0;
  auto count = [&rebound](std::optional<sql::Expression>& expression) {
    if (expression) rebound += sql::Placeholders(*expression).size();
  };
  if (auto* select = std::get_if<sql::SelectStatement>(&statement)) {
    count(select->where);
    count(select->limit);
    count(select->offset);
  } else if (auto* insert = std::get_if<sql::InsertStatement>(&statement)) {
    for (std::vector<sql::Expression>& row : insert->rows) {
      for (sql::Expression& value : row) rebound += sql::Placeholders(value).size();
    }
  } else if (auto* update = std::get_if<sql::UpdateStatement>(&statement)) {
    for (sql::Assignment& assignment : update->updates) {
      // Has to be the same test as in LiteralUpdates, the only part of SET that is redone.
      if (assignment.value.Is<sql::Literal>()) {
        rebound += sql::Placeholders(assignment.value).size();
      }
    }
    count(update->where);
  } else if (auto* remove = std::get_if<sql::DeleteStatement>(&statement)) {
    count(remove->where);
  } else {
    return false;
  }
  // Equal counts mean that no placeholder lies elsewhere, such as in the select list or HAVING,
  // whose bound form would keep the old value.
  return rebound == sql::Placeholders(statement).size();
}

// `node` must have been planned from a statement of the same kind, as std::get throws on a
// different alternative. The tables and the scope stay as bound; only values are replaced.
Status RebindValues(const sql::Statement& statement, PlanNode& node) {
  if (const auto* select = std::get_if<sql::SelectStatement>(&statement)) {
    auto& planned = std::get<SelectNode>(node);
    BoundSelect& bound = *planned.bound;
    if (Status where = RebindWhere(select->where, /*match_all_without=*/false, *bound.scope,
                                   planned.predicate, bound.where);
        !where) {
      return where;
    }
    // Set back to the state of a statement without LIMIT before the new count is read, as is the
    // offset with 0 below.
    bound.limit.reset();
    if (select->limit) {
      Expected<std::int64_t> limit = CountOf(*select->limit, "LIMIT");
      if (!limit) return Fail(std::move(limit).error());
      bound.limit = *limit;
    }
    bound.offset = 0;
    if (select->offset) {
      Expected<std::int64_t> offset = CountOf(*select->offset, "OFFSET");
      if (!offset) return Fail(std::move(offset).error());
      bound.offset = *offset;
    }
    return Ok();
  }
  if (const auto* insert = std::get_if<sql::InsertStatement>(&statement)) {
    auto& planned = std::get<InsertNode>(node);
    // Every row is converted afresh, and the node's rows are replaced only once all have
    // succeeded.
    Expected<std::vector<value::Row>> rows = InsertedRows(*insert, *planned.bound->table);
    if (!rows) return Fail(std::move(rows).error());
    planned.rows = *std::move(rows);
    return Ok();
  }
  if (const auto* update = std::get_if<sql::UpdateStatement>(&statement)) {
    auto& planned = std::get<UpdateNode>(node);
    BoundWrite& bound = *planned.bound;
    // Only literal assignments are worked out again; the computed ones in bound.values stay as
    // they were planned.
    Expected<value::Row> updates = LiteralUpdates(*update, *bound.table);
    if (!updates) return Fail(std::move(updates).error());
    planned.updates = *std::move(updates);
    return RebindWhere(update->where, /*match_all_without=*/true, *bound.scope, planned.predicate,
                       bound.where);
  }
  if (const auto* remove = std::get_if<sql::DeleteStatement>(&statement)) {
    auto& planned = std::get<DeleteNode>(node);
    BoundWrite& bound = *planned.bound;
    return RebindWhere(remove->where, /*match_all_without=*/true, *bound.scope, planned.predicate,
                       bound.where);
  }
  return Failf("unsupported statement type: {}", sql::StatementKindName(statement));
}

}  // namespace kelvane::query
