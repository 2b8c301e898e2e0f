// Predicate builder: turns the condition tree of a WHERE clause (or HAVING, or a condition used
// as a value) into a compiled condition, which BoundCondition then binds to the tables it reads.
//
// Only the shape of the tree is checked here; names are bound later, and a name that no table
// has is not an error, it simply never matches. Conditions follow SQL's three-valued logic: a
// test on a missing value (a row without the key, the NULL literal, arithmetic on a missing
// value) is unknown, neither true nor false; NOT of unknown is unknown; a row is chosen only when
// the whole condition is true. Values present in a row, null included, compare as values: they
// are equal or unequal, and ordered when both are numbers or both texts.
//
// NOT is pushed down to the tests (NOT (a AND b) is NOT a OR NOT b), so that the compiled form is
// made of tests, each marked negated or not, joined by AND and OR; a negated test holds when the
// test is false (not when it is unknown), which keeps the three-valued answer exact while the
// evaluation itself only asks "true?" of each test.
//
// Conditions have no size limit: a chain of AND or OR terms arrives as a tree as deep as it is
// long. The builder therefore never recurses: it compiles the whole tree into a flat sequence of
// tests, each naming the test to try next on a true and on a false outcome, and evaluation walks
// that sequence in a loop. This keeps the tree's evaluation order and its short-circuits exactly,
// and reports the same first failure, with the same nested message, as building the tree node by
// node would.
//
// Building is a pure function. A built condition keeps no reference to the tree it was built
// from (it owns copies of its tests) and no mutable state; it may be shared by threads.

#ifndef KELVANE_QUERY_PREDICATE_H_
#define KELVANE_QUERY_PREDICATE_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "value/compare.h"
#include "value/value.h"

namespace kelvane::query {

// The compiled form of a condition: its tests in the order they are written, each naming the
// test to evaluate next when it holds and when it does not, or the final answer. A condition
// without tests holds for every row. Immutable; safe to share between threads.
class Condition {
 public:
  // Jump targets past the last test: the condition's answer.
  static constexpr std::size_t kAnswerTrue = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kAnswerFalse = kAnswerTrue - 1;

  struct Test {
    // The test: a comparison, IS NULL, IN, BETWEEN or LIKE. Owned by the condition.
    std::shared_ptr<const sql::Expression> leaf;
    // Whether the test holds when `leaf` is false rather than true. The leaf is evaluated in its
    // plain form: the NOT of IS NOT NULL, NOT IN, NOT BETWEEN and NOT LIKE is counted here.
    bool negated = false;
    // A comparison of a name with a literal (written either way round), the shape every
    // condition once had, is also kept in parts: its evaluation and index lookups need no
    // expression.
    bool simple = false;
    std::string qualified_key;  // "table.column"; empty when the name was unqualified
    std::string column;
    value::CompareOp op = value::CompareOp::kUnknown;
    value::Value target;
    // The test to try next (always a later one), or one of the two answers.
    std::size_t on_true = kAnswerTrue;
    std::size_t on_false = kAnswerFalse;
  };

  // The tests, in the order they are written.
  const std::vector<Test>& steps() const { return steps_; }
  std::size_t size() const { return steps_.size(); }

 private:
  friend std::optional<Condition> RetargetedCondition(const Condition& condition,
                                                      const sql::Expression& expression);
  friend Expected<Condition> BuildCondition(const sql::Expression* expression,
                                            std::string_view clause);

  std::vector<Test> steps_;
};

// The WHERE of a planned statement: absent (a select without WHERE), true for every row (an
// update or delete without WHERE: a condition without tests), or a condition. Cheap to copy;
// immutable.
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

// The condition of `expression` (null stands for an absent expression), found in `clause`
// ("WHERE", "HAVING", ...). Fails exactly as BuildPredicate does.
Expected<Condition> BuildCondition(const sql::Expression* expression,
                                   std::string_view clause = "WHERE");

// Builds the predicate of `expression` (null stands for an absent expression). The result owns
// copies of everything it needs. Fails with:
//   "unsupported expression type in <clause> clause: <T>" for a node that is no test, AND, OR or
//     NOT, T being the node's record name ("Identifier", "Literal", "BinaryExpression" for
//     arithmetic) or "<nil>";
//   "unsupported logical operator: <op>" for a logical keyword other than AND or OR (any case),
//     reported only after both of its operands were built;
// each failure inside an operand of AND/OR prefixed by "failed to build left predicate: " or
// "failed to build right predicate: " once per enclosing logical node, outermost first.
Expected<Predicate> BuildPredicate(const sql::Expression* expression,
                                   std::string_view clause = "WHERE");

// `condition` made for `expression`, a condition of the same form as the one `condition` was
// built from with other literals in it (a kept statement bound anew), when every test of
// `condition` is a simple one: each test takes its new literal and leaf, keeping its jumps.
// Empty when a test is not simple or the forms differ; BuildCondition then gives the answer.
std::optional<Condition> RetargetedCondition(const Condition& condition,
                                             const sql::Expression& expression);

// Whether `expression` is a condition: a comparison, IS NULL, IN, BETWEEN, LIKE, or AND, OR or
// NOT of conditions.
bool IsCondition(const sql::Expression& expression);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PREDICATE_H_
