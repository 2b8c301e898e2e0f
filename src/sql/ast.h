// The syntax tree: what the parser makes of one statement, and what the planner and the
// statement engine read.
//
// The set of node kinds is closed: the expression kinds held by Expression (names, literals,
// comparisons and arithmetic, AND/OR, prefix operators, IS NULL, IN, BETWEEN, LIKE, function
// calls), the statement kinds held by the Statement variant, and the clauses inside them. Every
// node renders itself as canonical SQL-like text with String(); operator nodes are always
// wrapped in their own parentheses.
//
// A tree is built once by the parser (or, for a single Literal, by literal conversion), owned by
// whoever holds it, and never changed afterwards. Nodes are plain values; Expression and the
// statements that hold one are move-only (Clone makes a deep copy). A finished tree may be read
// from any number of threads at once.

#ifndef KELVANE_SQL_AST_H_
#define KELVANE_SQL_AST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "value/value.h"

namespace kelvane::sql {

// The kind of a literal constant. The names that LiteralKindName gives are compared literally
// against column types by conversion.
enum class LiteralKind : std::uint8_t { kInt, kFloat, kString, kBool, kDate, kTime, kEmail, kNull };

// "INT", "FLOAT", "STRING", "BOOL", "DATE", "TIME", "EMAIL" or "NULL".
std::string_view LiteralKindName(LiteralKind kind);

// A name as a statement would write it: bare when it is one word of letters, digits and
// underscores (or "*"), else in double quotes with each quote doubled, as a quoted name reads.
std::string NameText(std::string_view name);

// A column, table or wildcard name.
struct Identifier {
  // The name as the parser assembled it: the bare name, "table.column", or "*".
  std::string token_literal;
  // The name itself: the column part of a qualified name, or "*".
  std::string value;
  // The qualifier before the dot; empty when the name is unqualified.
  std::string table;

  // "table.value" when qualified, else "value".
  std::string String() const;
  const std::string& TokenLiteral() const { return token_literal; }
};

// A constant written in a statement.
struct Literal {
  // The literal's rendering: digits as written ("007", "2.50", "-5"), a string's text without
  // quotes, "true"/"false", "NULL", or "DATE '...'", "TIME '...'", "EMAIL '...'".
  std::string token_literal;
  // An integer for kInt, a float for kFloat, a boolean for kBool, null for kNull, text for the
  // other kinds.
  value::Value value;
  LiteralKind kind = LiteralKind::kString;
  // The position of the `?` this literal stands for, counted from 0, when it is a parameter of
  // the request rather than text of the statement.
  std::optional<std::size_t> parameter;

  std::string String() const { return token_literal; }
  const std::string& TokenLiteral() const { return token_literal; }
};

class Expression;

// A comparison ("=", "<", ">", "<=", ">=", "!=" or "<>", as written) or an arithmetic or text
// operator ("+", "-", "*", "/", "%", "||"). Both operands are always present.
struct BinaryExpression {
  std::unique_ptr<Expression> left;
  std::string op;
  std::unique_ptr<Expression> right;

  // Whether `op` is one of the six comparison operators.
  bool IsComparison() const;
  // "(left op right)".
  std::string String() const;
  const std::string& TokenLiteral() const { return op; }
};

// A conjunction or disjunction. Both operands are always present.
struct LogicalExpression {
  std::unique_ptr<Expression> left;
  // The keyword AND or OR in the letter case the statement used ("and", "Or", ...).
  std::string op;
  std::unique_ptr<Expression> right;

  // "(left op right)".
  std::string String() const;
  const std::string& TokenLiteral() const { return op; }
};

// A prefix operator: "NOT" (a condition), "-" or "+" (a number).
struct UnaryExpression {
  std::string op;  // "NOT", "-" or "+"
  std::unique_ptr<Expression> operand;

  // "(NOT operand)", "(-operand)".
  std::string String() const;
  const std::string& TokenLiteral() const { return op; }
};

// operand IS [NOT] NULL.
struct IsNullExpression {
  std::unique_ptr<Expression> operand;
  bool negated = false;

  std::string String() const;
  std::string TokenLiteral() const { return "IS"; }
};

// operand [NOT] IN (item, ...): never an empty list.
struct InExpression {
  std::unique_ptr<Expression> operand;
  std::vector<Expression> items;
  bool negated = false;

  std::string String() const;
  std::string TokenLiteral() const { return "IN"; }
};

// operand [NOT] BETWEEN low AND high.
struct BetweenExpression {
  std::unique_ptr<Expression> operand;
  std::unique_ptr<Expression> low;
  std::unique_ptr<Expression> high;
  bool negated = false;

  std::string String() const;
  std::string TokenLiteral() const { return "BETWEEN"; }
};

// operand [NOT] LIKE pattern.
struct LikeExpression {
  std::unique_ptr<Expression> operand;
  std::unique_ptr<Expression> pattern;
  bool negated = false;

  std::string String() const;
  std::string TokenLiteral() const { return "LIKE"; }
};

// name(arguments), name(*) or name(DISTINCT argument): the aggregates COUNT, SUM, AVG, MIN and
// MAX (any other name is refused when the statement is planned).
struct FunctionCall {
  std::string name;  // in upper case
  std::vector<Expression> arguments;
  bool star = false;      // COUNT(*)
  bool distinct = false;  // COUNT(DISTINCT x)

  // "COUNT(*)", "SUM(total)", "COUNT(DISTINCT status)".
  std::string String() const;
  const std::string& TokenLiteral() const { return name; }
};

// One expression node of any kind.
class Expression {
 public:
  // In the order of the alternatives of Node.
  enum class Kind : std::uint8_t {
    kIdentifier,
    kLiteral,
    kBinary,
    kLogical,
    kUnary,
    kIsNull,
    kIn,
    kBetween,
    kLike,
    kFunction,
  };
  using Node =
      std::variant<Identifier, Literal, BinaryExpression, LogicalExpression, UnaryExpression,
                   IsNullExpression, InExpression, BetweenExpression, LikeExpression, FunctionCall>;

  // Implicit, like the variant it wraps: any node is an expression.
  Expression(Identifier node) : node_(std::move(node)) {}
  Expression(Literal node) : node_(std::move(node)) {}
  Expression(BinaryExpression node) : node_(std::move(node)) {}
  Expression(LogicalExpression node) : node_(std::move(node)) {}
  Expression(UnaryExpression node) : node_(std::move(node)) {}
  Expression(IsNullExpression node) : node_(std::move(node)) {}
  Expression(InExpression node) : node_(std::move(node)) {}
  Expression(BetweenExpression node) : node_(std::move(node)) {}
  Expression(LikeExpression node) : node_(std::move(node)) {}
  Expression(FunctionCall node) : node_(std::move(node)) {}

  Expression(Expression&&) noexcept = default;
  Expression& operator=(Expression&&) noexcept = default;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  ~Expression();

  // `left` op `right`: a comparison, or an arithmetic or text operator.
  static Expression Binary(Expression left, std::string op, Expression right);
  // `left` and `right` joined by the keyword `op`.
  static Expression Logical(Expression left, std::string op, Expression right);
  // The prefix operator `op` applied to `operand`.
  static Expression Unary(std::string op, Expression operand);

  Kind kind() const { return static_cast<Kind>(node_.index()); }

  // Whether this node is a T (one of the node types above).
  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(node_);
  }

  // The node as a T, or nullptr when it is of another kind. The pointer lives as long as this
  // expression.
  template <typename T>
  const T* As() const {
    return std::get_if<T>(&node_);
  }

  // The node itself, for std::visit.
  const Node& node() const { return node_; }
  Node& mutable_node() { return node_; }

  // The node record's name: "Identifier", "Literal", "BinaryExpression", "LogicalExpression",
  // "UnaryExpression", "IsNullExpression", "InExpression", "BetweenExpression",
  // "LikeExpression" or "FunctionCall".
  std::string_view KindName() const;

  // The canonical text of the node (see the node types).
  std::string String() const;

  // The identifier's or literal's token text, or the operator or keyword of other nodes.
  std::string TokenLiteral() const;

  // A deep copy.
  Expression Clone() const;

 private:
  Node node_;
};

// A table named in FROM or JOIN, with the alias it goes by.
struct TableReference {
  Identifier name;    // as written
  std::string alias;  // in lower case; empty when there is none

  // The name the statement's qualifiers use for it: the alias, or the table's name.
  const std::string& Qualifier() const { return alias.empty() ? name.value : alias; }
  // "name" or "name AS alias".
  std::string String() const;
};

// One JOIN ... ON ... of a select.
struct JoinClause {
  // "INNER", "LEFT", "RIGHT" or "FULL".
  std::string join_type;
  // The joined table, as written.
  Identifier right_table;
  Expression on_condition;
  // The alias of the joined table, in lower case; empty when there is none.
  std::string alias;

  // "<join_type> JOIN <table>[ AS alias] ON <condition>".
  std::string String() const;
  JoinClause Clone() const;
};

// One entry of a select list (or a RETURNING list): `*`, or an expression with an optional
// alias. Names in it are folded to lower case, as the list always folded them.
struct SelectItem {
  // Absent for `*`.
  std::optional<Expression> expression;
  // The name after AS, as written; empty when there is none.
  std::string alias;

  bool is_star() const { return !expression.has_value(); }
  std::string String() const;
  SelectItem Clone() const;
};

// One key of ORDER BY.
struct OrderItem {
  Expression expression;
  bool descending = false;

  std::string String() const;
  OrderItem Clone() const;
};

struct SelectStatement {
  bool distinct = false;
  // Never empty.
  std::vector<SelectItem> items;
  // The table after FROM.
  TableReference from;
  // In statement order; empty when there is no join.
  std::vector<JoinClause> joins;
  std::optional<Expression> where;
  std::vector<Expression> group_by;
  std::optional<Expression> having;
  std::vector<OrderItem> order_by;
  std::optional<Expression> limit;
  std::optional<Expression> offset;

  // The table after FROM, as written.
  const Identifier& table_name() const { return from.name; }
  // Whether the select list is exactly `*`.
  bool SelectsAll() const { return items.size() == 1 && items.front().is_star(); }

  std::string String() const;
  std::string TokenLiteral() const { return "SELECT"; }
};

struct InsertStatement {
  Identifier table_name;
  // The column list (folded to lower case); empty when the statement names no columns.
  std::vector<Identifier> columns;
  // The rows of VALUES in order, each a list of values; never empty.
  std::vector<std::vector<Expression>> rows;
  // RETURNING's list; empty without RETURNING.
  std::vector<SelectItem> returning;

  std::string String() const;
  std::string TokenLiteral() const { return "INSERT"; }
};

// One column = value of an UPDATE's SET clause.
struct Assignment {
  // An identifier as written; the keywords date, time and email folded to lower case.
  std::string column;
  Expression value;
};

struct UpdateStatement {
  Identifier table_name;
  // One entry per assigned column, never empty, in the order each column was first assigned;
  // assigning a column again replaces its value in place. Column names are compared exactly.
  std::vector<Assignment> updates;
  std::optional<Expression> where;
  std::vector<SelectItem> returning;

  // Records `column` = `value`: replaces the value of an earlier assignment to the same column,
  // or appends a new one.
  void Assign(std::string column, Expression value);

  std::string String() const;
  std::string TokenLiteral() const { return "UPDATE"; }
};

struct DeleteStatement {
  Identifier table_name;
  std::optional<Expression> where;
  std::vector<SelectItem> returning;

  std::string String() const;
  std::string TokenLiteral() const { return "DELETE"; }
};

struct CreateDatabaseStatement {
  std::string name;  // As written.

  std::string String() const { return "CREATE DATABASE " + NameText(name); }
  std::string TokenLiteral() const { return "CREATE"; }
};

struct DropDatabaseStatement {
  std::string name;

  std::string String() const { return "DROP DATABASE " + NameText(name); }
  std::string TokenLiteral() const { return "DROP"; }
};

struct AlterDatabaseStatement {
  std::string name;      // The current name.
  std::string new_name;  // The name after RENAME TO.

  std::string String() const {
    return "ALTER DATABASE " + NameText(name) + " RENAME TO " + NameText(new_name);
  }
  std::string TokenLiteral() const { return "ALTER"; }
};

struct UseDatabaseStatement {
  std::string name;

  std::string String() const { return "USE " + NameText(name); }
  std::string TokenLiteral() const { return "USE"; }
};

// One column of CREATE TABLE or ALTER TABLE ... ADD COLUMN.
struct ColumnDefinition {
  std::string name;  // as written
  // The column type: one of the seven names ("INT", "TEXT", ...), whatever spelling the
  // statement used ("INTEGER", "VARCHAR(20)", ...).
  std::string type;
  bool primary_key = false;
  bool unique = false;
  bool not_null = false;
  bool auto_increment = false;

  std::string String() const;
};

struct CreateTableStatement {
  std::string name;  // as written
  bool if_not_exists = false;
  std::vector<ColumnDefinition> columns;

  std::string String() const;
  std::string TokenLiteral() const { return "CREATE"; }
};

struct DropTableStatement {
  std::string name;
  bool if_exists = false;

  std::string String() const;
  std::string TokenLiteral() const { return "DROP"; }
};

struct AlterTableStatement {
  enum class Action : std::uint8_t { kAddColumn, kDropColumn, kRename, kSetAutoIncrement };
  std::string name;
  Action action = Action::kAddColumn;
  ColumnDefinition column;  // kAddColumn
  std::string column_name;  // kDropColumn
  std::string new_name;     // kRename
  // kSetAutoIncrement: AUTO_INCREMENT = n, the next number the table hands out; the sequence
  // (last_insert_id) becomes n - 1.
  std::int64_t last_insert_id = 0;

  std::string String() const;
  std::string TokenLiteral() const { return "ALTER"; }
};

// CREATE INDEX [IF NOT EXISTS] name ON table (column).
struct CreateIndexStatement {
  std::string name;
  bool if_not_exists = false;
  std::string table;
  std::string column;

  std::string String() const;
  std::string TokenLiteral() const { return "CREATE"; }
};

// DROP INDEX [IF EXISTS] name.
struct DropIndexStatement {
  std::string name;
  bool if_exists = false;

  std::string String() const;
  std::string TokenLiteral() const { return "DROP"; }
};

// SHOW DATABASES or SHOW TABLES.
struct ShowStatement {
  enum class What : std::uint8_t { kDatabases, kTables };
  What what = What::kTables;

  std::string String() const { return what == What::kDatabases ? "SHOW DATABASES" : "SHOW TABLES"; }
  std::string TokenLiteral() const { return "SHOW"; }
};

// DESCRIBE table.
struct DescribeStatement {
  std::string table;

  std::string String() const { return "DESCRIBE " + NameText(table); }
  std::string TokenLiteral() const { return "DESCRIBE"; }
};

// One parsed statement. Tell the kinds apart with std::get_if / std::holds_alternative or
// std::visit.
using Statement = std::variant<SelectStatement, InsertStatement, UpdateStatement, DeleteStatement,
                               CreateDatabaseStatement, DropDatabaseStatement,
                               AlterDatabaseStatement, UseDatabaseStatement, CreateTableStatement,
                               DropTableStatement, AlterTableStatement, CreateIndexStatement,
                               DropIndexStatement, ShowStatement, DescribeStatement>;

// The statement's canonical text.
std::string StatementString(const Statement& statement);

// The statement record's name, such as "SelectStatement" or "UseDatabaseStatement".
std::string_view StatementKindName(const Statement& statement);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_AST_H_
