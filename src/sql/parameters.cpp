/*
 * Finds the placeholder literals of a parsed statement and overwrites them in place with values.
 * ExpressionsOf lists the root expressions of a statement, ForEachPlaceholder walks each tree, and
 * Placeholders collects pointers to the literals whose parameter mark is set. BindPlaceholders and
 * BindLiterals then fill those literals by position, so the walk order decides which value lands
 * where. Binding clears the marks, so a later search no longer finds the bound literals, while a
 * pointer list collected earlier still reaches them.
 */
#include "sql/parameters.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace kelvane::sql {

namespace {

// Calls visit(literal) for every placeholder under `expression`, left to right.
void ForEachPlaceholder(Expression& expression, const std::function<void(Literal&)>& visit) {
  // An explicit stack: expressions may nest deeper than the call stack allows.
  std::vector<Expression*> pending = {&expression};
  // Declared outside the loop and cleared on each round, so its storage can be reused from node to
  // node.
  std::vector<Expression*> children;
  while (!pending.empty()) {
    Expression* current = pending.back();
    pending.pop_back();
    children.clear();
    // Node types not named in the branches add no children, so the walk ends at them. A new node
    // type that holds expressions needs a branch here, or placeholders beneath it would go
    // unnoticed.
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, Literal>) {
            if (node.parameter) visit(node);
          } else if constexpr (std::is_same_v<Node, BinaryExpression> ||
                               std::is_same_v<Node, LogicalExpression>) {
            children = {node.left.get(), node.right.get()};
          } else if constexpr (std::is_same_v<Node, UnaryExpression> ||
                               std::is_same_v<Node, IsNullExpression>) {
            children = {node.operand.get()};
          } else if constexpr (std::is_same_v<Node, InExpression>) {
            children.push_back(node.operand.get());
            for (Expression& item : node.items) children.push_back(&item);
          } else if constexpr (std::is_same_v<Node, BetweenExpression>) {
            // For `? BETWEEN ? AND ?` the children are operand, low, high; they are pushed as
            // high, low, operand and popped as operand, low, high, which matches the order of the
            // question marks.
            children = {node.operand.get(), node.low.get(), node.high.get()};
          } else if constexpr (std::is_same_v<Node, LikeExpression>) {
            children = {node.operand.get(), node.pattern.get()};
          } else if constexpr (std::is_same_v<Node, FunctionCall>) {
            for (Expression& argument : node.arguments) children.push_back(&argument);
          }
        },
        current->mutable_node());
    // Pushed in reverse, so that the leftmost child comes off first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      // Child pointers may be null, and such a child is skipped here because the loop above
      // dereferences whatever it pops.
      if (*it != nullptr) pending.push_back(*it);
    }
  }
}

// Every expression of `statement` that may hold a placeholder, in the statement's order.
std::vector<Expression*> ExpressionsOf(Statement& statement) {
  // The pointers refer to expressions inside the statement, so adding or removing rows, items or
  // joins afterwards can leave them dangling.
  std::vector<Expression*> expressions;
  auto add = [&](auto& optional) {
    if (optional) expressions.push_back(&*optional);
  };
  auto add_items = [&](std::vector<SelectItem>& items) {
    for (SelectItem& item : items) add(item.expression);
  };
  // The order of these calls is the numbering of the parameters: a `?` in WHERE comes before one
  // in HAVING, and LIMIT before OFFSET. Swapping two lines would bind values to the wrong places
  // without an error.
  if (auto* select = std::get_if<SelectStatement>(&statement)) {
    add_items(select->items);
    for (JoinClause& join : select->joins) expressions.push_back(&join.on_condition);
    add(select->where);
    for (Expression& key : select->group_by) expressions.push_back(&key);
    add(select->having);
    for (OrderItem& item : select->order_by) expressions.push_back(&item.expression);
    add(select->limit);
    add(select->offset);
  } else if (auto* insert = std::get_if<InsertStatement>(&statement)) {
    // Row by row: with VALUES (?, ?), (?, ?) the third parameter is the first value of the second
    // row.
    for (auto& row : insert->rows) {
      for (Expression& value : row) expressions.push_back(&value);
    }
    add_items(insert->returning);
  } else if (auto* update = std::get_if<UpdateStatement>(&statement)) {
    // In UPDATE t SET a = ? WHERE b = ? the first parameter is the assigned value and the second
    // the one compared.
    for (Assignment& assignment : update->updates) expressions.push_back(&assignment.value);
    add(update->where);
    add_items(update->returning);
  } else if (auto* remove = std::get_if<DeleteStatement>(&statement)) {
    add(remove->where);
    add_items(remove->returning);
  }
  // Empty for other kinds of statement, which therefore bind successfully only with no parameters.
  return expressions;
}

}  // namespace

std::vector<Literal*> Placeholders(Statement& statement) {
  std::vector<Literal*> placeholders;
  for (Expression* expression : ExpressionsOf(statement)) {
    ForEachPlaceholder(*expression, [&](Literal& literal) { placeholders.push_back(&literal); });
  }
  return placeholders;
}

std::vector<Literal*> Placeholders(Expression& expression) {
  std::vector<Literal*> placeholders;
  ForEachPlaceholder(expression, [&](Literal& literal) { placeholders.push_back(&literal); });
  return placeholders;
}

void BindLiterals(std::span<Literal* const> placeholders, std::span<Literal> literals) {
  for (std::size_t i = 0; i < placeholders.size() && i < literals.size(); ++i) {
    *placeholders[i] = std::move(literals[i]);
    // The assignment replaces the whole literal, its parameter mark included, so the mark is
    // cleared after it and not before.
    placeholders[i]->parameter.reset();
  }
}

// Searches the statement anew on each call, so it works once per statement: after one `?` is
// bound, a second call with one value finds 0 placeholders and fails on the count. To bind
// repeatedly, keep the list from Placeholders and call BindPlaceholders.
Status BindParameters(Statement& statement, std::span<const value::Value> params) {
  return BindPlaceholders(Placeholders(statement), params);
}

Status BindPlaceholders(std::span<Literal* const> placeholders,
                        std::span<const value::Value> params) {
  // Checked before any literal is touched, so a wrong count leaves the statement as it was.
  if (placeholders.size() != params.size()) {
    return Failf("statement has {} parameters, but the request sent {}", placeholders.size(),
                 params.size());
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const value::Value& param = params[i];
    Literal& literal = *placeholders[i];
    if (param.is_null()) {
      literal.kind = LiteralKind::kNull;
      literal.token_literal = "NULL";
    } else if (param.is_int()) {
      literal.kind = LiteralKind::kInt;
    } else if (param.is_float()) {
      literal.kind = LiteralKind::kFloat;
    } else if (param.is_string()) {
      literal.kind = LiteralKind::kString;
    } else if (param.is_bool()) {
      literal.kind = LiteralKind::kBool;
    } else {
      // Literals before this one are already bound when this fails: with an array as the second of
      // two values, the first placeholder holds its new value and the second is unchanged.
      return Failf("parameter {}: arrays and objects are no values", i + 1);
    }
    literal.value = param;
    // The token text follows the new value, so a rebound literal does not keep the text of its
    // previous one; NULL got its text above.
    if (!param.is_null()) literal.token_literal = value::FormatValue(param);
    // Now an ordinary literal: plain comparisons with it may use an index. A bound statement is
    // bound again through the list of its placeholders, not through this mark.
    literal.parameter.reset();
  }
  return Ok();
}

}  // namespace kelvane::sql
