// Grouping: the keys (GROUP BY) and aggregates (COUNT, SUM, AVG, MIN, MAX) of a grouped
// statement, collected as its expressions are bound, and the hash aggregation that computes them.
//
// Rows fall into groups by the values of the keys (equal as value/order.h says: a missing value
// and null are one key, and so are the integer 1 and the float 1.0); without GROUP BY every row
// is in one group, which exists even when no row does. Aggregates skip missing values and nulls:
//   COUNT(*)              the rows, as INT
//   COUNT(x)              the values, as INT; COUNT(DISTINCT x) the distinct values
//   SUM(x)                of numbers: INT while every value is an integer (beyond 64 bits the
//                         statement fails: "integer out of range"), else FLOAT; missing when no
//                         value
//   AVG(x)                of numbers, as FLOAT; missing when no value
//   MIN(x), MAX(x)        the first and the last value in the order of value/order.h
// An aggregate of a value that is no number where one is needed fails the statement.
//
// A Grouping is built and bound on one thread, then read-only; a GroupTable belongs to one
// evaluation.

#ifndef KELVANE_QUERY_AGGREGATE_H_
#define KELVANE_QUERY_AGGREGATE_H_

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/bound_name.h"
#include "query/expression.h"
#include "sql/ast.h"
#include "value/cell.h"

namespace kelvane::query {

// Whether `upper_name` names an aggregate function.
bool IsAggregateName(std::string_view upper_name);

// Whether `expression` calls an aggregate function anywhere within it.
bool ContainsAggregate(const sql::Expression& expression);

class Grouping {
 public:
  // The grouping of a statement over `scope` (which must outlive it) by `keys` (GROUP BY's
  // expressions; none for a statement that aggregates without GROUP BY). Fails as BindExpression
  // does for a key, and with "aggregate functions are not allowed in GROUP BY".
  static Expected<std::unique_ptr<Grouping>> Make(const std::vector<sql::Expression>& keys,
                                                  const Scope& scope);

  // The number of the key `expression` is (written the same, or a name of the same column).
  std::optional<std::size_t> FindKey(const sql::Expression& expression, const Scope& scope) const;
  std::size_t key_count() const { return keys_.size(); }
  const std::string& key_type(std::size_t key) const { return keys_[key].bound.type(); }

  // Adds the aggregate `call` (whose argument is bound in `scope`) unless an equal one is there;
  // returns its number. Fails for a call that is no aggregate of the kinds above ("COUNT(*)"
  // only for COUNT, one argument, DISTINCT only for COUNT) or that holds another aggregate.
  Expected<std::size_t> AddAggregate(const sql::FunctionCall& call, const Scope& scope);
  std::size_t aggregate_count() const { return aggregates_.size(); }
  const std::string& aggregate_type(std::size_t aggregate) const {
    return aggregates_[aggregate].type;
  }

  struct Key {
    std::string text;  // the expression as written, to find it again
    BoundExpression bound;
  };
  struct Aggregate {
    enum class Kind : std::uint8_t {
      kCountRows,
      kCount,
      kCountDistinct,
      kSum,
      kAverage,
      kMin,
      kMax
    };
    Kind kind;
    std::string text;
    std::optional<BoundExpression> argument;  // absent for COUNT(*)
    std::string type;
  };
  const std::vector<Key>& keys() const { return keys_; }
  const std::vector<Aggregate>& aggregates() const { return aggregates_; }

 private:
  Grouping() = default;

  std::vector<Key> keys_;
  std::vector<Aggregate> aggregates_;
};

// The groups of one evaluation, in the order their first rows came.
class GroupTable {
 public:
  explicit GroupTable(const Grouping& grouping);
  ~GroupTable();

  // Adds `row` to its group, making the group on its first row. Failures (a SUM beyond 64 bits,
  // a value of the wrong kind) are recorded in `context`.
  void Add(const RowRef& row, EvalContext& context);

  // Ends the evaluation: the aggregates' results are computed. Without keys, the one group is
  // made even when no row came.
  void Finish();

  std::size_t size() const { return group_count_; }
  // Group `group`'s key cells and aggregate results (after Finish).
  std::span<const value::Cell> keys(std::size_t group) const;
  std::span<const value::Cell> results(std::size_t group) const;

 private:
  struct Accumulator;

  // Makes a group with the keys in scratch_ and returns its number.
  std::size_t AddGroup();

  const Grouping& grouping_;
  // The groups' keys, accumulators and results, group after group in one array each, so that
  // finding a group reads one place in memory.
  std::size_t group_count_ = 0;
  std::vector<value::Cell> keys_;
  std::vector<Accumulator> accumulators_;
  std::vector<value::Cell> results_;
  struct KeyHash {
    using is_transparent = void;
    const GroupTable* table;
    std::size_t operator()(std::size_t group) const;
    std::size_t operator()(std::span<const value::Cell> key) const;
  };
  struct KeyEqual {
    using is_transparent = void;
    const GroupTable* table;
    bool operator()(std::size_t a, std::size_t b) const;
    bool operator()(std::size_t a, std::span<const value::Cell> key) const;
    bool operator()(std::span<const value::Cell> key, std::size_t a) const {
      return (*this)(a, key);
    }
  };
  absl::flat_hash_set<std::size_t, KeyHash, KeyEqual> index_;
  std::vector<value::Cell> scratch_;  // the current row's keys
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_AGGREGATE_H_
