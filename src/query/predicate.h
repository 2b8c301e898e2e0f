// Predicate builder: turns the condition tree of a WHERE clause into a compiled condition, which
// BoundCondition then binds to the tables it reads.
//
// Only the shape of the tree is checked; no schema is consulted, so a name that no table has is
// not an error, it simply never matches. A comparison reads its column under "table.column"
// when qualified and present, else under the bare column; a missing key makes the comparison
// false whatever the operator. AND and OR short-circuit left to right.
//
// Conditions have no size limit: a chain of AND or OR terms arrives as a tree as deep as it is
// long. The builder therefore never recurses: it compiles the whole tree into a flat sequence of
// comparisons, each naming the comparison to try next on a true and on a false outcome, and the
// predicate walks that sequence in a loop. This keeps the tree's evaluation order and its
// short-circuits exactly, and reports the same first failure, with the same nested message, as
// building the tree node by node would.
//
// Building is a pure function. A built predicate keeps no reference to the tree and no mutable
// state; it may be called from any number of threads at once.

#ifndef KELVANE_QUERY_PREDICATE_H_
#define KELVANE_QUERY_PREDICATE_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "value/compare.h"
#include "value/value.h"

namespace kelvane::query {

// The compiled form of a WHERE condition: its comparisons in the order they are written, each
// naming the comparison to evaluate next when it holds and when it does not, or the final
// answer. A condition without comparisons holds for every row. BoundCondition evaluates it over
// the tables it reads. Immutable; safe to share between threads.
class Condition {
 public:
  // Jump targets past the last comparison: the condition's answer.
  static constexpr std::size_t kAnswerTrue = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kAnswerFalse = kAnswerTrue - 1;

  struct Comparison {
    std::string qualified_key;  // "table.column"; empty when the name was unqualified
    std::string column;
    value::CompareOp op = value::CompareOp::kUnknown;
    value::Value target;
    // The comparison to try next (always a later one), or one of the two answers.
    std::size_t on_true = kAnswerTrue;
    std::size_t on_false = kAnswerFalse;
  };

  // The comparisons, in the order they are written.
  const std::vector<Comparison>& steps() const { return steps_; }
  std::size_t size() const { return steps_.size(); }

 private:
  friend Expected<Condition> BuildCondition(const sql::Expression* expression);

  // The comparison for a leaf of the tree, or the message of why it cannot be one.
  static Expected<Comparison> BuildComparison(const sql::Expression* expression);

  std::vector<Comparison> steps_;
};

// The WHERE of a planned statement: absent (a select without WHERE), true for every row (an
// update or delete without WHERE: a condition without comparisons), or a condition. Cheap to
// copy; immutable.
class Predicate {
 public:
  // Absent.
  Predicate() = default;
  explicit Predicate(Condition condition)
      : condition_(std::make_shared<const Condition>(std::move(condition))) {}
  // Present, and true for every row.
  static Predicate MatchAll() { return Predicate(Condition()); }

  explicit operator bool() const { return condition_ != nullptr; }
  // The condition; requires a present predicate.
  const Condition& condition() const { return *condition_; }

 private:
  std::shared_ptr<const Condition> condition_;
};

// The condition of `expression`; fails exactly as BuildPredicate does.
Expected<Condition> BuildCondition(const sql::Expression* expression);

// Builds the predicate of `expression` (null stands for an absent expression). The result owns
// copies of everything it needs. Fails with:
//   "unsupported expression type in WHERE clause: <T>" for a node that is neither a comparison
//     nor AND/OR, T being the node's record name ("Identifier", "Literal") or "<nil>";
//   "left side of comparison must be an identifier";
//   "right side of comparison must be a literal";
//   "unsupported logical operator: <op>" for a logical keyword other than AND or OR (any case),
//     reported only after both of its operands were built;
// each failure inside an operand of AND/OR prefixed by "failed to build left predicate: " or
// "failed to build right predicate: " once per enclosing logical node, outermost first.
Expected<Predicate> BuildPredicate(const sql::Expression* expression);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PREDICATE_H_
