#include "sql/ast.h"

#include <fmt/format.h>

#include <type_traits>

namespace kelvane::sql {

namespace {

template <typename Node>
std::string JoinTexts(const std::vector<Node>& nodes) {
  std::string text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) text += ", ";
    text += nodes[i].String();
  }
  return text;
}

std::string WhereSuffix(const std::optional<Expression>& where) {
  return where ? " WHERE " + where->String() : std::string();
}

template <typename OperatorNode>
OperatorNode CloneOperator(const OperatorNode& node) {
  return OperatorNode{std::make_unique<Expression>(node.left->Clone()), node.op,
                      std::make_unique<Expression>(node.right->Clone())};
}

}  // namespace

std::string_view LiteralKindName(LiteralKind kind) {
  switch (kind) {
    case LiteralKind::kInt:
      return "INT";
    case LiteralKind::kFloat:
      return "FLOAT";
    case LiteralKind::kString:
      return "STRING";
    case LiteralKind::kBool:
      return "BOOL";
    case LiteralKind::kDate:
      return "DATE";
    case LiteralKind::kTime:
      return "TIME";
    case LiteralKind::kEmail:
      return "EMAIL";
  }
  return "UNKNOWN";
}

std::string Identifier::String() const { return table.empty() ? value : table + "." + value; }

std::string BinaryExpression::String() const {
  return fmt::format("({} {} {})", left->String(), op, right->String());
}

std::string LogicalExpression::String() const {
  return fmt::format("({} {} {})", left->String(), op, right->String());
}

Expression::~Expression() {
  // A chain of n ANDs is a left-deep tree n levels deep, and statements have no length limit:
  // the children are taken apart through a work list so that freeing a tree never recurses.
  std::vector<std::unique_ptr<Expression>> pending;
  const auto detach_children = [&pending](Node& node) {
    if (auto* binary = std::get_if<BinaryExpression>(&node)) {
      pending.push_back(std::move(binary->left));
      pending.push_back(std::move(binary->right));
    } else if (auto* logical = std::get_if<LogicalExpression>(&node)) {
      pending.push_back(std::move(logical->left));
      pending.push_back(std::move(logical->right));
    }
  };
  detach_children(node_);
  while (!pending.empty()) {
    std::unique_ptr<Expression> next = std::move(pending.back());
    pending.pop_back();
    // Once its children are detached, `next` frees itself without recursing.
    if (next) detach_children(next->node_);
  }
}

Expression Expression::Binary(Expression left, std::string op, Expression right) {
  return BinaryExpression{std::make_unique<Expression>(std::move(left)), std::move(op),
                          std::make_unique<Expression>(std::move(right))};
}

Expression Expression::Logical(Expression left, std::string op, Expression right) {
  return LogicalExpression{std::make_unique<Expression>(std::move(left)), std::move(op),
                           std::make_unique<Expression>(std::move(right))};
}

std::string_view Expression::KindName() const {
  switch (kind()) {
    case Kind::kIdentifier:
      return "Identifier";
    case Kind::kLiteral:
      return "Literal";
    case Kind::kBinary:
      return "BinaryExpression";
    case Kind::kLogical:
      return "LogicalExpression";
  }
  return "UnknownExpression";
}

std::string Expression::String() const {
  return std::visit([](const auto& node) { return std::string(node.String()); }, node_);
}

std::string Expression::TokenLiteral() const {
  return std::visit([](const auto& node) { return std::string(node.TokenLiteral()); }, node_);
}

Expression Expression::Clone() const {
  return std::visit(
      [](const auto& node) -> Expression {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, BinaryExpression> ||
                      std::is_same_v<Node, LogicalExpression>) {
          return CloneOperator(node);
        } else {
          return node;
        }
      },
      node_);
}

std::string JoinClause::String() const {
  return join_type + " JOIN " + right_table.String() + " ON " + on_condition.String();
}

JoinClause JoinClause::Clone() const { return {join_type, right_table, on_condition.Clone()}; }

std::string SelectStatement::String() const {
  std::string text = "SELECT " + JoinTexts(fields) + " FROM " + table_name.String();
  for (const JoinClause& join : joins) text += " " + join.String();
  return text + WhereSuffix(where);
}

std::string InsertStatement::String() const {
  return "INSERT INTO " + table_name.String() + " (" + JoinTexts(columns) + ") VALUES (" +
         JoinTexts(values) + ")";
}

void UpdateStatement::Assign(std::string column, Literal value) {
  for (Assignment& assignment : updates) {
    if (assignment.column == column) {
      assignment.value = std::move(value);
      return;
    }
  }
  updates.push_back(Assignment{std::move(column), std::move(value)});
}

std::string UpdateStatement::String() const {
  std::string text = "UPDATE " + table_name.String() + " SET ";
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (i > 0) text += ", ";
    text += updates[i].column + " = " + updates[i].value.String();
  }
  return text + WhereSuffix(where);
}

std::string DeleteStatement::String() const {
  return "DELETE FROM " + table_name.String() + WhereSuffix(where);
}

std::string StatementString(const Statement& statement) {
  return std::visit([](const auto& node) { return node.String(); }, statement);
}

std::string_view StatementKindName(const Statement& statement) {
  struct Namer {
    std::string_view operator()(const SelectStatement&) const { return "SelectStatement"; }
    std::string_view operator()(const InsertStatement&) const { return "InsertStatement"; }
    std::string_view operator()(const UpdateStatement&) const { return "UpdateStatement"; }
    std::string_view operator()(const DeleteStatement&) const { return "DeleteStatement"; }
    std::string_view operator()(const CreateDatabaseStatement&) const {
      return "CreateDatabaseStatement";
    }
    std::string_view operator()(const DropDatabaseStatement&) const {
      return "DropDatabaseStatement";
    }
    std::string_view operator()(const AlterDatabaseStatement&) const {
      return "AlterDatabaseStatement";
    }
    std::string_view operator()(const UseDatabaseStatement&) const {
      return "UseDatabaseStatement";
    }
  };
  return std::visit(Namer{}, statement);
}

}  // namespace kelvane::sql
