// BoundExpression: a value expression of a statement (a select item, a SET value, a VALUES
// entry, an operand of a comparison) with its names bound to the tables it reads, evaluated on
// rows to a cell.
//
// Values follow SQL: a missing value (an absent cell: a row without the key, the NULL literal,
// the result of arithmetic on a missing value or on null) makes arithmetic and text operators
// give a missing value too. Integer arithmetic is exact: a result beyond 64 bits, a division by
// zero, or an operator applied to values it cannot take fails the statement (EvalContext).
// Integers and floats mix as floats; `/` and `%` of two integers are integer division and
// remainder, truncated toward zero; `||` joins texts (other values in their text form).
//
// In a grouped statement an expression may also read the current group's keys and aggregates
// (see Grouping in aggregate.h), and then reads no row at all.
//
// CHAR(n, ...) is the text of the characters whose Unicode code points are its arguments, in
// UTF-8 (CHAR() is the empty text): the form in which a script writes a line break or another
// control character. A missing argument makes it missing; an argument that is not an integer,
// or not a code point (0 to 0x10FFFF, surrogates excluded), fails the statement.
//
// Binding reads schemas only. A bound expression is immutable; evaluating it needs the locks of
// the tables it reads, and an EvalContext of the calling thread's own.

#ifndef KELVANE_QUERY_EXPRESSION_H_
#define KELVANE_QUERY_EXPRESSION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/bound_name.h"
#include "sql/ast.h"
#include "value/cell.h"

namespace kelvane::query {

class BoundCondition;
class Grouping;

// What one evaluation needs beyond the row: the first error met, and in a grouped statement the
// current group's key cells and aggregate results. One per thread.
struct EvalContext {
  std::optional<Error> error;
  std::span<const value::Cell> group_keys;
  std::span<const value::Cell> aggregates;

  // Records `message` unless an error is recorded already.
  void Fail(std::string message) {
    if (!error) error.emplace(std::move(message));
  }
};

// How names are bound: as a WHERE, SET or ON reads them (a qualified name finds its own key
// first, then the bare column), or as a select list reads them (a name qualified by another table
// finds nothing on a single table; on a join an unqualified name falls back to the first key
// ending in "." + the name, and one that several tables have is ambiguous). kListUnchecked reads
// names as kList does without refusing the ambiguous ones, which then find the first key.
enum class NameStyle { kCondition, kList, kListUnchecked };

// Where an expression is bound.
struct BindContext {
  const Scope* scope = nullptr;
  NameStyle names = NameStyle::kCondition;
  // For messages: the clause, as in "aggregate functions are not allowed in <clause>".
  std::string_view clause = "WHERE";
  // A grouped statement's keys and aggregates; null where no aggregate may stand.
  Grouping* grouping = nullptr;
  // Whether names may be read at all (VALUES: no row to read them from).
  bool allow_names = true;
};

class BoundExpression {
 public:
  enum class Op : std::uint8_t {
    kColumn,
    kConstant,
    kNegate,
    kAdd,
    kSubtract,
    kMultiply,
    kDivide,
    kModulo,
    kConcat,
    kCondition,  // a condition used as a value: true, false, or missing when unknown
    kGroupKey,
    kAggregate,
    kChar,  // the character whose code point is the operand, as a text
  };

  BoundExpression(BoundExpression&&) noexcept;
  BoundExpression& operator=(BoundExpression&&) noexcept;
  ~BoundExpression();

  // The value on `row`; an absent cell when it is missing. On a failure records it in `context`
  // and gives an absent cell.
  value::Cell Evaluate(const RowRef& row, EvalContext& context) const {
    return EvaluateNode(root_, row, context);
  }

  // The type a result column of this expression shows ("INT", "FLOAT", "TEXT", "BOOL", a
  // column's own type, or "TEXT" when nothing says otherwise).
  const std::string& type() const { return type_; }

  // The name behind the expression when it is exactly one name, else nullptr.
  const BoundName* name() const;
  // The constant the expression is when it reads nothing, else nullptr.
  const value::Cell* constant() const;
  // Whether evaluating it reads no row (constants and the group's values only).
  bool reads_rows() const { return reads_rows_; }
  // Whether every name it reads is on a side below `sides`.
  bool ReadsSidesBelow(std::uint32_t sides) const;

 private:
  friend Expected<BoundExpression> BindExpression(const sql::Expression& expression,
                                                  const BindContext& context);
  friend class ExpressionBinder;

  struct Node {
    Op op = Op::kConstant;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    BoundName name;
    value::Cell constant;
    std::uint32_t index = 0;  // group key or aggregate number
    // kCondition: the condition, and its negation (which tells false from unknown).
    std::shared_ptr<const BoundCondition> condition;
    std::shared_ptr<const BoundCondition> negated_condition;
  };

  BoundExpression() = default;

  value::Cell EvaluateNode(std::uint32_t node, const RowRef& row, EvalContext& context) const;

  std::vector<Node> nodes_;
  std::uint32_t root_ = 0;
  std::string type_;
  bool reads_rows_ = false;
};

// Binds `expression` in `context`. Fails with the first problem: a name that cannot be read
// there ("only literals supported in VALUES"), an ambiguous name ("ambiguous column name: <n>"),
// a function that is neither an aggregate nor CHAR ("unknown function: <NAME>"), CHAR(*) or
// CHAR(DISTINCT ...) ("CHAR takes code points: integers from 0 to 1114111"), an aggregate where
// none may stand ("aggregate functions are not allowed in <clause>"), or in a grouped statement
// a column outside the keys and aggregates.
Expected<BoundExpression> BindExpression(const sql::Expression& expression,
                                         const BindContext& context);

// The type of the column `column` as a select list shows it: on a single table the table's
// column of that name (whatever qualifier was written); on a join the column of the table the
// qualifier names, or, unqualified or naming no table, of the first table that has it; "TEXT"
// when none has.
std::string ListColumnType(const Scope& scope, const sql::Identifier& column);

// Binds a name as the style `names` reads it in `scope` ("ambiguous column name: <n>" for an
// unqualified name several tables of a join have, in the list style).
Expected<BoundName> BindName(const Scope& scope, const sql::Identifier& name, NameStyle names);

// The SQL rules for values that arithmetic, comparison and conversion share: the type of a
// literal ("INT", "FLOAT", "TEXT", "BOOL", "DATE", "TIME", "EMAIL"; "TEXT" for NULL).
std::string_view LiteralType(const sql::Literal& literal);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_EXPRESSION_H_
