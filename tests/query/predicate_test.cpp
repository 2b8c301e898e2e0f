/*
 * Checks how WHERE conditions are built into a Predicate or Condition, and what the built form
 * answers for given rows. Where supplies conditions parsed from SQL text, while Name, Constant and
 * Compare supply trees put together by hand. The result goes with a row to testing::Holds, whose
 * Condition overload can also list the comparisons that ran. Random conditions are held against
 * TreeEvaluator, a plain recursive walk that yields both the expected answer and the expected
 * order of comparisons. Failure tests compare whole messages, and the two tests at the end run the
 * build and the evaluation on a small stack.
 */
#include "query/predicate.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "query_test_util.h"
#include "row_model.h"
#include "testing/error_text.h"
#include "testing/small_stack.h"
#include "value/compare.h"

namespace kelvane::query {
namespace {

using kelvane::testing::ErrorText;
using sql::Expression;
using testing::ParseOrDie;
using value::Row;
using value::Value;

// The WHERE condition of "SELECT * FROM t WHERE <condition>".
Expression Where(std::string_view condition) {
  // On a parse failure ParseOrDie returns a UseDatabaseStatement, so the std::get below throws
  // rather than yielding a condition. The text must not be empty either, since select.where is
  // dereferenced directly.
  sql::Statement statement = ParseOrDie("SELECT * FROM t WHERE " + std::string(condition));
  auto& select = std::get<sql::SelectStatement>(statement);
  return std::move(*select.where);
}

// Builds an identifier as a tree node without the parser. Column "a" with table "t" gets the token
// "t.a", and without a table the token is just "a".
Expression Name(std::string column, std::string table = "") {
  // The token needs both strings, so it is put together before the next line moves them away.
  std::string token = table.empty() ? column : table + "." + column;
  return sql::Identifier{std::move(token), std::move(column), std::move(table)};
}

// The elements of a braced list are evaluated left to right, so FormatValue reads v before it is
// moved. The kind is kInt whatever v holds, so use this where the kind does not matter.
Expression Constant(Value v) {
  return sql::Literal{value::FormatValue(v), std::move(v), sql::LiteralKind::kInt, std::nullopt};
}

// Yields the shape TreeEvaluator expects of a leaf: an identifier on the left, a literal on the
// right. The operator is taken as given, without a check.
Expression Compare(std::string column, std::string op, Value v) {
  return Expression::Binary(Name(std::move(column)), std::move(op), Constant(std::move(v)));
}

TEST(PredicateTest, ComparisonSemantics) {
  const Row single{{"age", 40}, {"name", "ann"}, {"price", 10.5}, {"n", 10}, {"gone", Value()}};
  const Row joined{{"users.age", 40}, {"orders.total", 150.0}, {"orders.note", Value()}};
  // Holds treats a row as joined only if each of its keys has a dot. The bare "a" makes this a
  // single-table row in which "t.a" is simply a column name, so "u.a" can still fall back to "a"
  // and find 2.
  const Row both{{"t.a", 1}, {"a", 2}};
  // Cases point at the three rows above instead of holding copies, so those rows must outlive the
  // table.
  const struct {
    const Row* row;
    const char* condition;
    bool expected;
  } cases[] = {
      // A qualifier falls back to the bare column on single-table rows, whatever it names.
      {&single, "age > 30", true},
      {&single, "users.age > 30", true},
      {&single, "other.age > 30", true},
      {&single, "other.age > 50", false},
      // On joined rows a qualified name finds its own key and a bare one finds nothing.
      {&joined, "users.age > 30", true},
      {&joined, "orders.total > 100", true},
      {&joined, "age > 30", false},
      {&joined, "total > 100", false},
      {&joined, "users.total > 100", false},
      // The qualified key wins over the bare one when both exist.
      {&both, "t.a = 1", true},
      {&both, "t.a = 2", false},
      {&both, "u.a = 2", true},
      // A missing key is false for every operator, inequality included.
      {&single, "missing = 1", false},
      {&single, "missing != 1", false},
      {&single, "missing <> 1", false},
      {&joined, "orders.missing != 1", false},
      // A present null is compared, not treated as missing.
      {&single, "gone > 1", false},
      {&single, "gone = 1", false},
      {&joined, "orders.note != 'x'", true},
      // Numbers compare by value across integer and float.
      {&single, "price > 10", true},
      {&single, "price < 11", true},
      {&single, "n = 10.0", true},
      {&single, "n >= 10.5", false},
      {&single, "name = 'ann'", true},
      {&single, "name < 'b'", true},
      {&single, "name = 1", false},
      // Keys are case-sensitive.
      {&single, "AGE > 30", false},
      // Keywords in any case; AND binds tighter than OR.
      {&single, "age = 40 and n = 10", true},
      {&single, "age = 40 AnD n = 11", false},
      {&single, "age = 1 oR n = 10", true},
      {&single, "age = 40 OR n = 1 AND price = 0", true},
      {&single, "(age = 40 OR n = 1) AND price = 0", false},
      {&single, "age = 1 OR age = 2 OR age = 40", true},
      {&single, "age = 1 OR age = 2 OR age = 3", false},
  };
  // The parsed condition is built afresh for each case. The ASSERT ends the test at the first
  // condition that fails to build, because the next line dereferences the result, whereas a wrong
  // answer is only recorded and the loop goes on.
  for (const auto& c : cases) {
    const Expression where = Where(c.condition);
    Expected<Predicate> predicate = BuildPredicate(&where);
    ASSERT_TRUE(predicate.has_value()) << c.condition << ": " << ErrorText(predicate);
    EXPECT_EQ(testing::Holds(*predicate, *c.row), c.expected)
        << c.condition << " on " << testing::Render(*c.row);
  }
}

// Uses BuildCondition instead of BuildPredicate, because only the Condition overload of Holds
// reports which comparisons ran. In "(a = 1 OR b = 1) AND (c = 1 OR d = 1)" with a = 1 and d = 1,
// comparison 0 settles the first group and skips 1; c is missing, so 2 is false and 3 decides,
// giving 0, 2, 3.
TEST(PredicateTest, ShortCircuitsLeftToRight) {
  const struct {
    const char* condition;
    Row row;
    std::vector<std::size_t> evaluated;  // comparisons numbered as written
    bool expected;
  } cases[] = {
      {"x = 1 AND y = 2", {{"x", 0}, {"y", 2}}, {0}, false},
      {"x = 1 AND y = 2", {{"x", 1}, {"y", 2}}, {0, 1}, true},
      {"x = 1 OR y = 2", {{"x", 1}, {"y", 0}}, {0}, true},
      {"x = 1 OR y = 2", {{"x", 0}, {"y", 0}}, {0, 1}, false},
      {"(a = 1 OR b = 1) AND (c = 1 OR d = 1)", {{"a", 1}, {"d", 1}}, {0, 2, 3}, true},
      {"(a = 1 OR b = 1) AND (c = 1 OR d = 1)", {{"b", 0}}, {0, 1}, false},
      {"a = 1 AND b = 1 OR c = 1 AND d = 1", {{"a", 0}, {"c", 1}}, {0, 2, 3}, false},
      {"a = 1 AND (b = 1 OR c = 1 AND d = 1) OR e = 1",
       {{"a", 1}, {"c", 1}},
       {0, 1, 2, 3, 4},
       false},
  };
  for (const auto& c : cases) {
    const Expression where = Where(c.condition);
    Expected<Condition> condition = BuildCondition(&where);
    ASSERT_TRUE(condition.has_value()) << c.condition;
    std::vector<std::size_t> evaluated;
    // Holds appends each step number as it is visited, so the vector comparison below checks the
    // order as well as the set of comparisons.
    const bool answer = testing::Holds(*condition, c.row, &evaluated);
    EXPECT_EQ(answer, c.expected) << c.condition;
    EXPECT_EQ(evaluated, c.evaluated) << c.condition;
  }
}

// The condition evaluated node by node, as the tree reads: the reference for the compiled form.
struct TreeEvaluator {
  // Held by reference, so the row must outlive the evaluator.
  const Row& row;
  // Numbers of the comparisons made, in order. Evaluate only appends, so a fresh evaluator is
  // needed for each row.
  std::vector<std::size_t> evaluated;

  // Counts the comparisons below a node; anything that is not a logical node counts as one.
  static std::size_t Leaves(const Expression& e) {
    const auto* logical = e.As<sql::LogicalExpression>();
    return logical == nullptr ? 1 : Leaves(*logical->left) + Leaves(*logical->right);
  }

  // first_leaf is the number of the leftmost comparison under e, counted in reading order over the
  // whole condition. Passing it down keeps the numbers right even when a skipped branch is never
  // walked.
  bool Evaluate(const Expression& e, std::size_t first_leaf) {
    if (const auto* logical = e.As<sql::LogicalExpression>()) {
      const bool left = Evaluate(*logical->left, first_leaf);
      // Only these two spellings count as AND, and any other keyword is evaluated as OR. That
      // suffices for the four keywords RandomCondition picks from; a new spelling there has to be
      // added here.
      const bool is_and = logical->op == "AND" || logical->op == "and";
      if (is_and && !left) return false;
      if (!is_and && left) return true;
      // The right side starts after all the comparisons of the left, including those that were
      // skipped. For "(a = 1 OR b = 1) AND c = 1" the left has two leaves, so c is number 2 even
      // if b was not compared.
      return Evaluate(*logical->right, first_leaf + Leaves(*logical->left));
    }
    // Recorded before the lookup, so a comparison on a missing column still counts as evaluated.
    evaluated.push_back(first_leaf);
    // The casts are dereferenced directly, so a leaf must be an identifier compared with a
    // literal, which is what RandomCondition makes.
    const auto& binary = *e.As<sql::BinaryExpression>();
    const auto& name = *binary.left->As<sql::Identifier>();
    // The qualified key is tried first, then the bare one. A present null gives a non-null
    // pointer, so it stops the fallback and goes to CompareValues, while a key absent in both
    // forms makes the comparison false.
    const Value* v = name.table.empty() ? nullptr : row.Get(name.table + "." + name.value);
    if (v == nullptr) v = row.Get(name.value);
    return v != nullptr &&
           value::CompareValues(*v, binary.op, binary.right->As<sql::Literal>()->value);
  }
};

// Draws a tree with at most depth logical levels; depth 5 allows up to 32 comparisons. At each
// level above zero, one draw in three ends the branch early, so the trees come out lopsided too.
Expression RandomCondition(std::mt19937& random, int depth) {
  static const char* const kColumns[] = {"a", "b", "c"};
  static const char* const kOps[] = {"=", "!=", "<", ">="};
  if (depth == 0 || random() % 3 == 0) {
    // About one name in four is qualified with "t", to exercise the qualified lookup and its
    // fallback. "t.c" is never a key in RandomRow, so that name can only be found through the bare
    // "c".
    Expression name =
        random() % 4 == 0 ? Name(kColumns[random() % 3], "t") : Name(kColumns[random() % 3]);
    // Constants run from 0 to 2, the same range as the values in RandomRow, so equal pairs come up
    // often.
    return Expression::Binary(std::move(name), kOps[random() % 4],
                              Constant(static_cast<int>(random() % 3)));
  }
  static const char* const kKeywords[] = {"AND", "and", "OR", "or"};
  Expression left = RandomCondition(random, depth - 1);
  Expression right = RandomCondition(random, depth - 1);
  return Expression::Logical(std::move(left), kKeywords[random() % 4], std::move(right));
}

// Each key gets 0, 1 or 2 for picks 0 to 2, a null for 3, and is left out for 4. Nulls and missing
// keys thus both occur, and they must be told apart.
Row RandomRow(std::mt19937& random) {
  Row row;
  for (const char* key : {"a", "b", "c", "t.a", "t.b"}) {
    const unsigned pick = random() % 5;
    if (pick < 3) row.Set(key, Value(static_cast<int>(pick)));
    if (pick == 3) row.Set(key, Value());
  }
  return row;
}

TEST(PredicateTest, MatchesTreeEvaluationOnRandomConditions) {
  // The fixed seed makes a failing round come up again on the next run of the same build.
  std::mt19937 random(20240601);
  for (int round = 0; round < 300; ++round) {
    const Expression where = RandomCondition(random, 5);
    Expected<Condition> condition = BuildCondition(&where);
    ASSERT_TRUE(condition.has_value()) << ErrorText(condition);
    // One step for each comparison is what makes the step numbers reported by Holds line up with
    // the leaf numbers of TreeEvaluator.
    ASSERT_EQ(condition->size(), TreeEvaluator::Leaves(where));
    for (int r = 0; r < 10; ++r) {
      const Row row = RandomRow(random);
      TreeEvaluator tree{row, {}};
      // The walk starts at leaf 0 and fills tree.evaluated, which the second check below needs.
      const bool expected = tree.Evaluate(where, 0);
      std::vector<std::size_t> evaluated;
      EXPECT_EQ(testing::Holds(*condition, row, &evaluated), expected)
          << where.String() << " on " << testing::Render(row);
      EXPECT_EQ(evaluated, tree.evaluated) << where.String() << " on " << testing::Render(row);
    }
  }
}

TEST(PredicateTest, BuildMessages) {
  const struct {
    const char* condition;
    const char* message;
  } cases[] = {
      {"is_active", "unsupported expression type in WHERE clause: Identifier"},
      {"TRUE", "unsupported expression type in WHERE clause: Literal"},
      {"age = 1 AND is_active",
       "failed to build right predicate: unsupported expression type in WHERE clause: "
       "Identifier"},
      // Comparisons of any two values build; arithmetic alone is no condition.
      {"a + 1", "unsupported expression type in WHERE clause: BinaryExpression"},
      {"(a = 1 AND b = c + 1) OR d",
       "failed to build right predicate: unsupported expression type in WHERE clause: "
       "Identifier"},
      {"a = 1 OR (b = 1 AND (c = 1 OR -d))",
       "failed to build right predicate: failed to build right predicate: failed to build right "
       "predicate: unsupported expression type in WHERE clause: UnaryExpression"},
      {"NOT (a = 1 AND b)",
       "failed to build right predicate: unsupported expression type in WHERE clause: "
       "Identifier"},
      // The first failure in reading order is the one reported.
      {"x AND 1 = y",
       "failed to build left predicate: unsupported expression type in WHERE "
       "clause: Identifier"},
  };
  // Each right or left operand on the way down to the bad node adds one prefix, outermost first,
  // as the triple "right" case shows. NOT adds none of its own: "NOT (a = 1 AND b)" has just the
  // prefix of the AND.
  for (const auto& c : cases) {
    const Expression where = Where(c.condition);
    EXPECT_EQ(ErrorText(BuildPredicate(&where)), c.message) << c.condition;
  }
  // A null expression is a failure with its own text, not a predicate that accepts every row.
  EXPECT_EQ(ErrorText(BuildPredicate(nullptr)),
            "unsupported expression type in WHERE clause: <nil>");
}

TEST(PredicateTest, UnsupportedKeywordIsReportedAfterItsOperands) {
  const Expression plain = Expression::Logical(Compare("a", "=", 1), "XOR", Compare("b", "=", 2));
  EXPECT_EQ(ErrorText(BuildPredicate(&plain)), "unsupported logical operator: XOR");

  // Both the keyword and the right operand are unsupported here. The operand's error is the one
  // reported, since the keyword is looked at only after both operands have been built.
  const Expression bad_operand =
      Expression::Logical(Compare("a", "=", 1), "xor", Expression(Name("flag")));
  EXPECT_EQ(ErrorText(BuildPredicate(&bad_operand)),
            "failed to build right predicate: unsupported expression type in WHERE clause: "
            "Identifier");

  const Expression nested =
      Expression::Logical(Compare("a", "=", 1), "AND",
                          Expression::Logical(Compare("b", "=", 1), "NAND", Compare("c", "=", 1)));
  EXPECT_EQ(ErrorText(BuildPredicate(&nested)),
            "failed to build right predicate: unsupported logical operator: NAND");

  // A bad keyword on the left is found before anything on the right is built.
  const Expression left_first =
      Expression::Logical(Expression::Logical(Compare("a", "=", 1), "Also", Compare("b", "=", 1)),
                          "OR", Expression(Name("flag")));
  EXPECT_EQ(ErrorText(BuildPredicate(&left_first)),
            "failed to build left predicate: unsupported logical operator: Also");
}

TEST(PredicateTest, ChainFailureCarriesTheTreePrefixes) {
  const std::string left = "failed to build left predicate: ";
  const std::string right = "failed to build right predicate: ";
  const std::string bad = "unsupported expression type in WHERE clause: Literal";
  for (const char* keyword : {"AND", "or"}) {
    // Covers every failing position in chains of one to six terms. With n = 4 and failing = 2 the
    // text is "a = 1 AND a = 1 AND 1 AND a = 1", and the message has one left prefix, then one
    // right prefix.
    for (std::size_t n = 1; n <= 6; ++n) {
      for (std::size_t failing = 0; failing < n; ++failing) {
        std::string condition;
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) condition += std::string(" ") + keyword + " ";
          condition += i == failing ? "1" : "a = 1";
        }
        // A left-deep chain: term 0 sits under n-1 left operands; term i >= 1 is the right
        // operand of one node that itself sits under n-1-i left operands.
        std::string expected;
        // The count cannot wrap below zero, because failing is less than n. A lone term gives n -
        // 1 = 0 and no prefix at all.
        for (std::size_t i = 0; i < (failing == 0 ? n - 1 : n - 1 - failing); ++i) {
          expected += left;
        }
        if (failing > 0) expected += right;
        expected += bad;
        const Expression where = Where(condition);
        EXPECT_EQ(ErrorText(BuildPredicate(&where)), expected) << condition;
      }
    }
  }
}

// 300,000 terms arrive as a tree 300,000 levels deep; building and evaluating it must not
// recurse. (Failures late in a chain are checked on short chains above.)
TEST(PredicateTest, LongChainsBuildAndEvaluateOnASmallStack) {
  constexpr int kTerms = 300000;
  const std::string left = "failed to build left predicate: ";
  bool ran = false;
  // The trees are locals of the lambda, so they are also destroyed on the small stack, and their
  // destruction must not recurse per level either.
  kelvane::testing::RunOnSmallStack(256 * 1024, [&] {
    const auto chain = [](const char* keyword, Expression first, Expression last) {
      Expression tree = std::move(first);
      // Adds kTerms - 2 middle terms; with first and last that makes kTerms terms joined by kTerms
      // - 1 nodes. Each step moves the tree so far into the left operand of a new node.
      for (int i = 1; i < kTerms - 1; ++i) {
        tree = Expression::Logical(std::move(tree), keyword, Compare("x", "=", 1));
      }
      return Expression::Logical(std::move(tree), keyword, std::move(last));
    };

    const Expression all = chain("AND", Compare("x", "=", 1), Compare("y", "=", 1));
    Expected<Predicate> conjunction = BuildPredicate(&all);
    ASSERT_TRUE(conjunction.has_value());
    EXPECT_TRUE(testing::Holds(*conjunction, Row{{"x", 1}, {"y", 1}}));
    EXPECT_FALSE(testing::Holds(*conjunction, Row{{"x", 1}, {"y", 0}}));
    EXPECT_FALSE(testing::Holds(*conjunction, Row{{"x", 0}, {"y", 1}}));

    const Expression any = chain("or", Compare("x", "=", 0), Compare("y", "=", 1));
    Expected<Predicate> disjunction = BuildPredicate(&any);
    ASSERT_TRUE(disjunction.has_value());
    EXPECT_TRUE(testing::Holds(*disjunction, Row{{"x", 0}}));
    // Here x matches neither 0 nor 1, so only the last term can make the chain true and every
    // earlier one has to be passed.
    EXPECT_TRUE(testing::Holds(*disjunction, Row{{"x", 2}, {"y", 1}}));
    EXPECT_FALSE(testing::Holds(*disjunction, Row{{"x", 2}, {"y", 0}}));

    const Expression first_bad = chain("AND", Expression(Name("flag")), Compare("x", "=", 1));
    std::string expected;
    expected.reserve(left.size() * kTerms);
    // The bad term is the innermost left operand, below all kTerms - 1 nodes, so the prefix
    // appears 299,999 times. At 32 bytes each that is about 9.6 MB of message.
    for (int i = 0; i < kTerms - 1; ++i) expected += left;
    expected += "unsupported expression type in WHERE clause: Identifier";
    const std::string message = ErrorText(BuildPredicate(&first_bad));
    // EXPECT_EQ would print both strings on a mismatch; this form reports only the size.
    EXPECT_TRUE(message == expected) << "message of " << message.size() << " bytes";
    // A failed ASSERT returns from the lambda alone, so the flag shows whether the body got this
    // far.
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST(PredicateTest, DeepestParenthesisedNestingNeedsNoStack) {
  std::string condition;
  // Each round opens one more group, so two rounds give "a = 1 OR b = 2 AND (a = 1 OR b = 2 AND (c
  // = 3))". With a missing and b = 2, every level hands the decision on to the next one in.
  for (int i = 0; i < sql::kMaxExpressionNesting; ++i) condition += "a = 1 OR b = 2 AND (";
  condition += "c = 3" + std::string(sql::kMaxExpressionNesting, ')');
  // Parsed outside the lambda, so only building and evaluating run on the small stack.
  const Expression where = Where(condition);
  bool ran = false;
  kelvane::testing::RunOnSmallStack(64 * 1024, [&] {
    Expected<Predicate> predicate = BuildPredicate(&where);
    ASSERT_TRUE(predicate.has_value());
    // Only a row that passes every level reaches the innermost comparison.
    EXPECT_TRUE(testing::Holds(*predicate, Row{{"b", 2}, {"c", 3}}));
    EXPECT_FALSE(testing::Holds(*predicate, Row{{"b", 2}, {"c", 4}}));
    // The first comparison already settles the outermost OR, so none of the nested groups matter.
    EXPECT_TRUE(testing::Holds(*predicate, Row{{"a", 1}}));
    ran = true;
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kelvane::query
