/*
 * Turns syntax trees back into text, deep-copies and frees expression trees, and names node kinds.
 * A statement's String() asks its clauses for their text, and these ask their expressions;
 * Expression::String dispatches to the node in its variant, which calls back into Expression for
 * its operands, so text is built from the leaves up. Names pass through NameText, which quotes
 * them where needed, while operators, function names and column types are put out as stored. Clone
 * descends in the same way, but the destructor uses a work list. Rendering and cloning dereference
 * child pointers unchecked, so a node whose children were moved out may only be destroyed or
 * assigned to.
 */
#include "sql/ast.h"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

namespace kelvane::sql {

namespace {

// Works for a node type with a String() method. The separator goes before each element but the
// first, so one element gives "a", three give "a, b, c", and an empty list gives an empty string.
template <typename Node>
std::string JoinTexts(const std::vector<Node>& nodes) {
  std::string text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) text += ", ";
    text += nodes[i].String();
  }
  return text;
}

// The suffix carries its own leading space, so callers append it directly and an absent condition
// leaves no stray blank.
std::string WhereSuffix(const std::optional<Expression>& where) {
  return where ? " WHERE " + where->String() : std::string();
}

// An empty list stands for a statement without RETURNING and adds nothing.
std::string ReturningSuffix(const std::vector<SelectItem>& returning) {
  return returning.empty() ? std::string() : " RETURNING " + JoinTexts(returning);
}

// The pointer must not be null: it is dereferenced to reach the node, and the copy gets an
// allocation of its own.
std::unique_ptr<Expression> CloneOf(const std::unique_ptr<Expression>& expression) {
  return std::make_unique<Expression>(expression->Clone());
}

// Expression has no copy constructor, so the vector cannot be copied as a whole; each element is
// cloned in order.
std::vector<Expression> CloneAll(const std::vector<Expression>& expressions) {
  std::vector<Expression> copies;
  copies.reserve(expressions.size());
  for (const Expression& expression : expressions) copies.push_back(expression.Clone());
  return copies;
}

template <typename Node>
std::vector<Node> CloneAll(const std::vector<Node>& nodes) {
  std::vector<Node> copies;
  copies.reserve(nodes.size());
  for (const Node& node : nodes) copies.push_back(node.Clone());
  return copies;
}

// The trailing space belongs to the word, so "{}NULL" becomes "NOT NULL" or plain "NULL" with no
// double blank.
std::string NotText(bool negated) { return negated ? "NOT " : ""; }

// Tests ASCII ranges directly, so the result does not depend on the locale, and a name with a byte
// outside ASCII is not a bare word.
bool IsBareWord(std::string_view name) {
  const auto is_letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The empty test must come first, since front() on an empty view is undefined. A leading digit
  // is refused here, though digits may follow: "t2" is bare, "2t" is not.
  if (name.empty() || !is_letter(name.front())) return false;
  for (char c : name) {
    if (!is_letter(c) && !is_digit(c)) return false;
  }
  return true;
}

}  // namespace

// The name a"b comes out as "a""b", and an empty name as a pair of quotes. The star is let through
// bare because it is the wildcard, not a word.
std::string NameText(std::string_view name) {
  if (IsBareWord(name) || name == "*") return std::string(name);
  std::string text = "\"";
  for (char c : name) {
    // An embedded quote is pushed here and once more by the next line, which doubles it.
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  return text + '"';
}

// There is no default case, so a compiler that checks enum switches can point out a kind added
// without a name. The final return serves only values outside the enum.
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
    case LiteralKind::kNull:
      return "NULL";
  }
  return "UNKNOWN";
}

// Each part is quoted separately, so the dot between them stays outside the quotes: table "my t"
// and column id give "my t".id. The text comes from the two name fields, not from token_literal.
std::string Identifier::String() const {
  return table.empty() ? NameText(value) : NameText(table) + "." + NameText(value);
}

// The operator is kept as written, so both spellings of "not equal" have to be listed. Arithmetic
// operators and "||" give false.
bool BinaryExpression::IsComparison() const {
  return op == "=" || op == "<" || op == ">" || op == "<=" || op == ">=" || op == "!=" ||
         op == "<>";
}

// Because nested operators bring their own parentheses, the grouping shows in the text without any
// precedence rules: a product inside a sum gives "(a + (b * c))".
std::string BinaryExpression::String() const {
  return fmt::format("({} {} {})", left->String(), op, right->String());
}

// The keyword keeps its stored letter case, so a statement written with "or" gives "((a = 1) or (b
// = 2))".
std::string LogicalExpression::String() const {
  return fmt::format("({} {} {})", left->String(), op, right->String());
}

// NOT is a word and needs a space before its operand; a sign is put directly in front, as in
// "(-x)". The comparison is exact, so the operator must be stored in upper case to get the space.
std::string UnaryExpression::String() const {
  return op == "NOT" ? "(NOT " + operand->String() + ")" : "(" + op + operand->String() + ")";
}

std::string IsNullExpression::String() const {
  return fmt::format("({} IS {}NULL)", operand->String(), NotText(negated));
}

std::string InExpression::String() const {
  return fmt::format("({} {}IN ({}))", operand->String(), NotText(negated), JoinTexts(items));
}

std::string BetweenExpression::String() const {
  return fmt::format("({} {}BETWEEN {} AND {})", operand->String(), NotText(negated), low->String(),
                     high->String());
}

std::string LikeExpression::String() const {
  return fmt::format("({} {}LIKE {})", operand->String(), NotText(negated), pattern->String());
}

// The star is decided first: when it is set, arguments and the DISTINCT flag do not appear in the
// text.
std::string FunctionCall::String() const {
  if (star) return name + "(*)";
  return name + "(" + (distinct ? "DISTINCT " : "") + JoinTexts(arguments) + ")";
}

Expression::~Expression() {
  // A chain of n ANDs is a left-deep tree n levels deep, and statements have no length limit:
  // the children are taken apart through a work list so that freeing a tree never recurses.
  std::vector<std::unique_ptr<Expression>> pending;
  std::vector<Expression> detached_lists;
  // Moves only the direct children of one node into the work list, leaving null pointers behind.
  // Identifiers and literals match no branch because they have no children. A new node kind that
  // owns expressions needs a branch here, or its subtrees would be freed by recursion again.
  const auto detach_children = [&](Node& node) {
    if (auto* binary = std::get_if<BinaryExpression>(&node)) {
      pending.push_back(std::move(binary->left));
      pending.push_back(std::move(binary->right));
    } else if (auto* logical = std::get_if<LogicalExpression>(&node)) {
      pending.push_back(std::move(logical->left));
      pending.push_back(std::move(logical->right));
    } else if (auto* unary = std::get_if<UnaryExpression>(&node)) {
      pending.push_back(std::move(unary->operand));
    } else if (auto* is_null = std::get_if<IsNullExpression>(&node)) {
      pending.push_back(std::move(is_null->operand));
    } else if (auto* in = std::get_if<InExpression>(&node)) {
      pending.push_back(std::move(in->operand));
      // List items are held by value, so each is moved into a heap node of its own to fit the work
      // list.
      for (Expression& item : in->items) {
        pending.push_back(std::make_unique<Expression>(std::move(item)));
      }
      // Destroys the emptied items now. Their child pointers are null after the move, so their
      // destructors have no subtree left to walk.
      in->items.clear();
    } else if (auto* between = std::get_if<BetweenExpression>(&node)) {
      pending.push_back(std::move(between->operand));
      pending.push_back(std::move(between->low));
      pending.push_back(std::move(between->high));
    } else if (auto* like = std::get_if<LikeExpression>(&node)) {
      pending.push_back(std::move(like->operand));
      pending.push_back(std::move(like->pattern));
    } else if (auto* call = std::get_if<FunctionCall>(&node)) {
      // Arguments are held by value like the items of IN, and are moved out and cleared in the
      // same way.
      for (Expression& argument : call->arguments) {
        pending.push_back(std::make_unique<Expression>(std::move(argument)));
      }
      call->arguments.clear();
    }
  };
  detach_children(node_);
  // For (a AND b) AND c the list starts with (a AND b) and c. c is popped first, then (a AND b),
  // which adds a and b; the loop ends when those two are gone.
  while (!pending.empty()) {
    // The node is taken out of the list before its children are detached, because detaching pushes
    // to the same vector and may reallocate it. Null entries occur when a moved-from expression is
    // destroyed, hence the test below.
    std::unique_ptr<Expression> next = std::move(pending.back());
    pending.pop_back();
    // Once its children are detached, `next` frees itself without recursing.
    if (next) detach_children(next->node_);
  }
}

// Takes both operands by value and moves them to the heap, so the new node owns them and its child
// pointers are never null at the start. The return converts the node to an Expression implicitly.
Expression Expression::Binary(Expression left, std::string op, Expression right) {
  return BinaryExpression{std::make_unique<Expression>(std::move(left)), std::move(op),
                          std::make_unique<Expression>(std::move(right))};
}

Expression Expression::Logical(Expression left, std::string op, Expression right) {
  return LogicalExpression{std::make_unique<Expression>(std::move(left)), std::move(op),
                           std::make_unique<Expression>(std::move(right))};
}

// The operator is stored as given; String() and other readers see exactly this spelling.
Expression Expression::Unary(std::string op, Expression operand) {
  return UnaryExpression{std::move(op), std::make_unique<Expression>(std::move(operand))};
}

// Relies on kind(), which casts the variant's index, so the enum must keep the order of Node's
// alternatives or nodes would get each other's names. The last return also catches a variant left
// without a value by an exception, whose index matches no kind.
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
    case Kind::kUnary:
      return "UnaryExpression";
    case Kind::kIsNull:
      return "IsNullExpression";
    case Kind::kIn:
      return "InExpression";
    case Kind::kBetween:
      return "BetweenExpression";
    case Kind::kLike:
      return "LikeExpression";
    case Kind::kFunction:
      return "FunctionCall";
  }
  return "UnknownExpression";
}

std::string Expression::String() const {
  return std::visit([](const auto& node) { return std::string(node.String()); }, node_);
}

// Some nodes return a reference to a field and others a temporary. Making a string of either gives
// the visitor one result type, and a result that does not depend on the tree's lifetime.
std::string Expression::TokenLiteral() const {
  return std::visit([](const auto& node) { return std::string(node.TokenLiteral()); }, node_);
}

// The kind is chosen at compile time, which is required: nodes that own expressions cannot be
// copied, so the plain copy in the last branch would not compile for them. Braced initializers
// follow the field order of each struct, so reordering fields means changing them too.
Expression Expression::Clone() const {
  return std::visit(
      [](const auto& node) -> Expression {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, BinaryExpression>) {
          return BinaryExpression{CloneOf(node.left), node.op, CloneOf(node.right)};
        } else if constexpr (std::is_same_v<Node, LogicalExpression>) {
          return LogicalExpression{CloneOf(node.left), node.op, CloneOf(node.right)};
        } else if constexpr (std::is_same_v<Node, UnaryExpression>) {
          return UnaryExpression{node.op, CloneOf(node.operand)};
        } else if constexpr (std::is_same_v<Node, IsNullExpression>) {
          return IsNullExpression{CloneOf(node.operand), node.negated};
        } else if constexpr (std::is_same_v<Node, InExpression>) {
          return InExpression{CloneOf(node.operand), CloneAll(node.items), node.negated};
        } else if constexpr (std::is_same_v<Node, BetweenExpression>) {
          return BetweenExpression{CloneOf(node.operand), CloneOf(node.low), CloneOf(node.high),
                                   node.negated};
        } else if constexpr (std::is_same_v<Node, LikeExpression>) {
          return LikeExpression{CloneOf(node.operand), CloneOf(node.pattern), node.negated};
        } else if constexpr (std::is_same_v<Node, FunctionCall>) {
          return FunctionCall{node.name, CloneAll(node.arguments), node.star, node.distinct};
        } else {
          // Reached for Identifier and Literal, whose fields are all copyable. A new node kind
          // that owns expressions fails to compile here until it gets its own branch.
          return node;
        }
      },
      node_);
}

// Name and alias are quoted independently, giving for example "orders AS o".
std::string TableReference::String() const {
  return alias.empty() ? name.String() : name.String() + " AS " + NameText(alias);
}

std::string JoinClause::String() const {
  std::string table = right_table.String();
  if (!alias.empty()) table += " AS " + NameText(alias);
  return join_type + " JOIN " + table + " ON " + on_condition.String();
}

// Only the condition needs Clone; the other fields copy as plain values. The initializer follows
// the declaration order, with the alias last.
JoinClause JoinClause::Clone() const {
  return {join_type, right_table, on_condition.Clone(), alias};
}

// The star must be handled first, because the expression is absent then and dereferencing it would
// be undefined.
std::string SelectItem::String() const {
  if (is_star()) return "*";
  return alias.empty() ? expression->String() : expression->String() + " AS " + NameText(alias);
}

// An absent expression stays absent, so a star remains a star in the copy.
SelectItem SelectItem::Clone() const {
  return {expression ? std::optional<Expression>(expression->Clone()) : std::nullopt, alias};
}

// Ascending order is the default and is left unwritten.
std::string OrderItem::String() const { return expression.String() + (descending ? " DESC" : ""); }

OrderItem OrderItem::Clone() const { return {expression.Clone(), descending}; }

// Clauses are appended in SQL's order, each with its own leading space and only when present. The
// first literal is wrapped in std::string because adding it to the result of the conditional would
// otherwise add two pointers, which does not compile; the CREATE and DROP renderers do the same.
std::string SelectStatement::String() const {
  std::string text = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + JoinTexts(items) +
                     " FROM " + from.String();
  for (const JoinClause& join : joins) text += " " + join.String();
  text += WhereSuffix(where);
  if (!group_by.empty()) text += " GROUP BY " + JoinTexts(group_by);
  if (having) text += " HAVING " + having->String();
  if (!order_by.empty()) text += " ORDER BY " + JoinTexts(order_by);
  if (limit) text += " LIMIT " + limit->String();
  if (offset) text += " OFFSET " + offset->String();
  return text;
}

std::string InsertStatement::String() const {
  std::string text = "INSERT INTO " + table_name.String() + " (" + JoinTexts(columns) + ") VALUES ";
  // Each row gets its own parentheses, so two rows of two values read "(1, 2), (3, 4)".
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(" + JoinTexts(rows[i]) + ")";
  }
  return text + ReturningSuffix(returning);
}

// Assigning a = 1, b = 2, a = 3 leaves a = 3, b = 2: the entry for a keeps its first place. The
// linear scan compares names byte for byte, so "A" and "a" are separate entries.
void UpdateStatement::Assign(std::string column, Expression value) {
  for (Assignment& assignment : updates) {
    if (assignment.column == column) {
      assignment.value = std::move(value);
      // Leaving here keeps columns unique. It also means the value is still intact when control
      // reaches the append below.
      return;
    }
  }
  updates.push_back(Assignment{std::move(column), std::move(value)});
}

std::string UpdateStatement::String() const {
  std::string text = "UPDATE " + table_name.String() + " SET ";
  // Joined by hand because an Assignment has no String() for JoinTexts to call.
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (i > 0) text += ", ";
    text += NameText(updates[i].column) + " = " + updates[i].value.String();
  }
  return text + WhereSuffix(where) + ReturningSuffix(returning);
}

// Without a condition or a RETURNING list the text ends after the table name.
std::string DeleteStatement::String() const {
  return "DELETE FROM " + table_name.String() + WhereSuffix(where) + ReturningSuffix(returning);
}

// Constraints come out in this fixed order whatever order the statement used, for example "id INT
// PRIMARY KEY AUTO_INCREMENT". The type is written unquoted, since it is a type name and not an
// identifier.
std::string ColumnDefinition::String() const {
  std::string text = NameText(name) + " " + type;
  if (primary_key) text += " PRIMARY KEY";
  if (unique) text += " UNIQUE";
  if (not_null) text += " NOT NULL";
  if (auto_increment) text += " AUTO_INCREMENT";
  return text;
}

std::string CreateTableStatement::String() const {
  return std::string("CREATE TABLE ") + (if_not_exists ? "IF NOT EXISTS " : "") + NameText(name) +
         " (" + JoinTexts(columns) + ")";
}

std::string DropTableStatement::String() const {
  return std::string("DROP TABLE ") + (if_exists ? "IF EXISTS " : "") + NameText(name);
}

// The action decides which of the other fields are read; the rest are ignored and may hold their
// defaults.
std::string AlterTableStatement::String() const {
  switch (action) {
    case Action::kAddColumn:
      return "ALTER TABLE " + NameText(name) + " ADD COLUMN " + column.String();
    case Action::kDropColumn:
      return "ALTER TABLE " + NameText(name) + " DROP COLUMN " + NameText(column_name);
    case Action::kRename:
      return "ALTER TABLE " + NameText(name) + " RENAME TO " + NameText(new_name);
    // The largest value is tested before adding, since signed overflow is undefined, and its
    // successor is written as fixed text. Any other value takes the plain sum: 41 gives
    // "AUTO_INCREMENT = 42".
    case Action::kSetAutoIncrement:
      // n = last_insert_id + 1, which is one past the 64-bit range after the largest sequence.
      return "ALTER TABLE " + NameText(name) + " AUTO_INCREMENT = " +
             (last_insert_id == std::numeric_limits<std::int64_t>::max()
                  ? std::string("9223372036854775808")
                  : std::to_string(last_insert_id + 1));
  }
  // Reached only when the action holds a value outside its enum.
  return "ALTER TABLE " + NameText(name);
}

// The index covers a single column, as in "CREATE INDEX i ON t (c)".
std::string CreateIndexStatement::String() const {
  return std::string("CREATE INDEX ") + (if_not_exists ? "IF NOT EXISTS " : "") + NameText(name) +
         " ON " + NameText(table) + " (" + NameText(column) + ")";
}

std::string DropIndexStatement::String() const {
  return std::string("DROP INDEX ") + (if_exists ? "IF EXISTS " : "") + NameText(name);
}

// Every alternative of Statement must offer a String() returning std::string, or this does not
// compile.
std::string StatementString(const Statement& statement) {
  return std::visit([](const auto& node) { return node.String(); }, statement);
}

std::string_view StatementKindName(const Statement& statement) {
  // One overload for each statement type and no catch-all, so adding a type to the variant without
  // naming it here is a compile error. The views refer to string literals and stay valid after the
  // statement is gone.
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
    std::string_view operator()(const CreateTableStatement&) const {
      return "CreateTableStatement";
    }
    std::string_view operator()(const DropTableStatement&) const { return "DropTableStatement"; }
    std::string_view operator()(const AlterTableStatement&) const { return "AlterTableStatement"; }
    std::string_view operator()(const CreateIndexStatement&) const {
      return "CreateIndexStatement";
    }
    std::string_view operator()(const DropIndexStatement&) const { return "DropIndexStatement"; }
    std::string_view operator()(const ShowStatement&) const { return "ShowStatement"; }
    std::string_view operator()(const DescribeStatement&) const { return "DescribeStatement"; }
  };
  return std::visit(Namer{}, statement);
}

}  // namespace kelvane::sql
