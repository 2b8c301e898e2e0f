// Plan nodes: what the planner makes of one data statement and the executor runs.
//
// A node is built for one statement: the planner finds its tables and binds every name of it to
// their columns, so that running it looks nothing up by name but the tables themselves (the
// executor checks that each is still the table of that name in the database). A node owns what
// it holds and shares nothing with the syntax tree. The set of node kinds is closed: PlanNode
// holds one of the four. Nodes are immutable once built and may be read from several threads,
// except that their owner may redo the parts that literal values decide between two runs (see
// RebindValues in planner.h).

#ifndef KELVANE_QUERY_PLAN_H_
#define KELVANE_QUERY_PLAN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/predicate.h"
#include "storage/table.h"
#include "value/row.h"

namespace kelvane::query {

// The kind of an equality join. Values outside the four named ones can be formed (the type is a
// plain integer underneath) and are refused by the join engine.
enum class JoinType : std::int64_t { kInner = 0, kLeft = 1, kRight = 2, kFull = 3 };

// "INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN", or "UNKNOWN JOIN" for any other
// value.
std::string_view String(JoinType type);

// One JOIN ... ON left = right of a select. The left column belongs to one of the tables before
// the joined one (the FROM table unless its qualifier names another), the right one to the joined
// table, whichever way round the ON was written; qualifiers are dropped.
struct JoinNode {
  std::string target_table;  // the joined table, as written
  JoinType join_type = JoinType::kInner;
  std::string left_on_column;   // qualifier dropped
  std::string right_on_column;  // qualifier dropped
  std::size_t left_side = 0;    // the table the left column belongs to: 0 the FROM table, ...
};

class BoundSelect;
class BoundWrite;

struct SelectNode {
  std::string table_name;
  // Empty (no target) when the statement has no WHERE.
  Predicate predicate;
  // In statement order; empty without joins.
  std::vector<JoinNode> joins;
  // Everything else, bound to the tables.
  std::shared_ptr<BoundSelect> bound;
};

struct InsertNode {
  std::string table_name;
  // One entry per listed column, holding the converted value, for each row of VALUES.
  std::vector<value::Row> rows;
  // RETURNING and the table; see BoundWrite.
  std::shared_ptr<BoundWrite> bound;
};

struct UpdateNode {
  std::string table_name;
  // Always set; true for every row when the statement has no WHERE.
  Predicate predicate;
  // Column -> converted new value, one entry per SET assignment whose value is a literal.
  value::Row updates;
  std::shared_ptr<BoundWrite> bound;
};

struct DeleteNode {
  std::string table_name;
  // Always set; true for every row when the statement has no WHERE.
  Predicate predicate;
  std::shared_ptr<BoundWrite> bound;
};

using PlanNode = std::variant<SelectNode, InsertNode, UpdateNode, DeleteNode>;

// The kinds of PlanNode, numbered like its alternatives.
enum class NodeType : std::int64_t { kSelect = 0, kInsert = 1, kUpdate = 2, kDelete = 3 };

inline NodeType TypeOf(const PlanNode& node) { return static_cast<NodeType>(node.index()); }

// The node record's name: "SelectNode", "InsertNode", "UpdateNode" or "DeleteNode".
std::string_view NodeKindName(const PlanNode& node);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PLAN_H_
