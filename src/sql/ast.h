// The syntax tree: what the parser makes of one statement, and what the planner and the
// statement engine read.
//
// The set of node kinds is closed: four expression kinds (Identifier, Literal, BinaryExpression,
// LogicalExpression) held by Expression, eight statement kinds held by the Statement variant, and
// JoinClause inside a SelectStatement. Every node renders itself as canonical SQL-like text with
// String(); comparison and logical nodes are always wrapped in their own parentheses.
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
enum class LiteralKind : std::uint8_t { kInt, kFloat, kString, kBool, kDate, kTime, kEmail };

// "INT", "FLOAT", "STRING", "BOOL", "DATE", "TIME" or "EMAIL".
std::string_view LiteralKindName(LiteralKind kind);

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
  // The literal's rendering: digits as written ("007", "2.50"), a string's text without quotes,
  // "true"/"false", or "DATE '...'", "TIME '...'", "EMAIL '...'".
  std::string token_literal;
  // An integer for kInt, a float for kFloat, a boolean for kBool, text for the other kinds.
  value::Value value;
  LiteralKind kind = LiteralKind::kString;

  std::string String() const { return token_literal; }
  const std::string& TokenLiteral() const { return token_literal; }
};

class Expression;

// A comparison. Both operands are always present.
struct BinaryExpression {
  std::unique_ptr<Expression> left;
  // "=", "<", ">", "<=", ">=", "!=" or "<>", as written.
  std::string op;
  std::unique_ptr<Expression> right;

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

// One expression node of any of the four kinds.
class Expression {
 public:
  // In the order of the alternatives of Node.
  enum class Kind : std::uint8_t { kIdentifier, kLiteral, kBinary, kLogical };
  using Node = std::variant<Identifier, Literal, BinaryExpression, LogicalExpression>;

  // Implicit, like the variant it wraps: any node is an expression.
  Expression(Identifier node) : node_(std::move(node)) {}
  Expression(Literal node) : node_(std::move(node)) {}
  Expression(BinaryExpression node) : node_(std::move(node)) {}
  Expression(LogicalExpression node) : node_(std::move(node)) {}

  Expression(Expression&&) noexcept = default;
  Expression& operator=(Expression&&) noexcept = default;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  ~Expression();

  // A comparison of `left` and `right` under `op`.
  static Expression Binary(Expression left, std::string op, Expression right);
  // `left` and `right` joined by the keyword `op`.
  static Expression Logical(Expression left, std::string op, Expression right);

  Kind kind() const { return static_cast<Kind>(node_.index()); }

  // Whether this node is a T (Identifier, Literal, BinaryExpression or LogicalExpression).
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

  // The node record's name: "Identifier", "Literal", "BinaryExpression" or "LogicalExpression".
  std::string_view KindName() const;

  // The canonical text of the node (see the node types).
  std::string String() const;

  // The identifier's or literal's token text, or the operator of a comparison or logical node.
  std::string TokenLiteral() const;

  // A deep copy.
  Expression Clone() const;

 private:
  Node node_;
};

// One JOIN ... ON ... of a select.
struct JoinClause {
  // "INNER", "LEFT", "RIGHT" or "FULL".
  std::string join_type;
  // The joined table, as written.
  Identifier right_table;
  Expression on_condition;

  // "<join_type> JOIN <table> ON <condition>".
  std::string String() const;
  JoinClause Clone() const;
};

struct SelectStatement {
  // The selected names (folded to lower case), or the single wildcard "*"; never empty.
  std::vector<Identifier> fields;
  // The table after FROM, as written.
  Identifier table_name;
  // In statement order; empty when there is no join.
  std::vector<JoinClause> joins;
  std::optional<Expression> where;

  std::string String() const;
  std::string TokenLiteral() const { return "SELECT"; }
};

struct InsertStatement {
  Identifier table_name;
  // The column list (folded to lower case); empty when the statement names no columns.
  std::vector<Identifier> columns;
  // The values in order; never empty. Each is a full condition as far as the parser goes.
  std::vector<Expression> values;

  std::string String() const;
  std::string TokenLiteral() const { return "INSERT"; }
};

// One column = value of an UPDATE's SET clause.
struct Assignment {
  // An identifier as written; the keywords date, time and email folded to lower case.
  std::string column;
  Literal value;
};

struct UpdateStatement {
  Identifier table_name;
  // One entry per assigned column, never empty, in the order each column was first assigned;
  // assigning a column again replaces its value in place. Column names are compared exactly.
  std::vector<Assignment> updates;
  std::optional<Expression> where;

  // Records `column` = `value`: replaces the value of an earlier assignment to the same column,
  // or appends a new one.
  void Assign(std::string column, Literal value);

  std::string String() const;
  std::string TokenLiteral() const { return "UPDATE"; }
};

struct DeleteStatement {
  Identifier table_name;
  std::optional<Expression> where;

  std::string String() const;
  std::string TokenLiteral() const { return "DELETE"; }
};

struct CreateDatabaseStatement {
  std::string name;  // As written.

  std::string String() const { return "CREATE DATABASE " + name; }
  std::string TokenLiteral() const { return "CREATE"; }
};

struct DropDatabaseStatement {
  std::string name;

  std::string String() const { return "DROP DATABASE " + name; }
  std::string TokenLiteral() const { return "DROP"; }
};

struct AlterDatabaseStatement {
  std::string name;      // The current name.
  std::string new_name;  // The name after RENAME TO.

  std::string String() const { return "ALTER DATABASE " + name + " RENAME TO " + new_name; }
  std::string TokenLiteral() const { return "ALTER"; }
};

struct UseDatabaseStatement {
  std::string name;

  std::string String() const { return "USE " + name; }
  std::string TokenLiteral() const { return "USE"; }
};

// One parsed statement. Tell the kinds apart with std::get_if / std::holds_alternative or
// std::visit.
using Statement = std::variant<SelectStatement, InsertStatement, UpdateStatement, DeleteStatement,
                               CreateDatabaseStatement, DropDatabaseStatement,
                               AlterDatabaseStatement, UseDatabaseStatement>;

// The statement's canonical text.
std::string StatementString(const Statement& statement);

// The statement record's name, such as "SelectStatement" or "UseDatabaseStatement".
std::string_view StatementKindName(const Statement& statement);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_AST_H_
