// Plan nodes: what the planner makes of one data statement and the executor runs.
//
// A node is built for one statement, owns everything in it (rows, predicate, projection, joins)
// and shares nothing with the syntax tree. The set of node kinds is closed: PlanNode holds one of
// the four. Nodes are immutable once built; their predicates keep no state, so a node may be
// read from several threads.

#ifndef KELVANE_QUERY_PLAN_H_
#define KELVANE_QUERY_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/predicate.h"
#include "query/projection.h"
#include "value/row.h"

namespace kelvane::query {

// The kind of an equality join. Values outside the four named ones can be formed (the type is a
// plain integer underneath) and are refused by the join engine.
enum class JoinType : std::int64_t { kInner = 0, kLeft = 1, kRight = 2, kFull = 3 };

// "INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN", or "UNKNOWN JOIN" for any other
// value.
std::string_view String(JoinType type);

// One JOIN ... ON left = right of a select. The left column always belongs to the FROM table
// and the right one to the joined table, whatever qualifiers were written.
struct JoinNode {
  std::string target_table;  // the joined table, as written
  JoinType join_type = JoinType::kInner;
  std::string left_on_column;   // qualifier dropped
  std::string right_on_column;  // qualifier dropped
};

struct SelectNode {
  std::string table_name;
  // Empty (no target) when the statement has no WHERE.
  Predicate predicate;
  Projection projection;
  // In statement order; empty without joins.
  std::vector<JoinNode> joins;
};

struct InsertNode {
  std::string table_name;
  // One entry per listed column, holding the converted value.
  value::Row row;
};

struct UpdateNode {
  std::string table_name;
  // Always set; true for every row when the statement has no WHERE.
  Predicate predicate;
  // Column -> converted new value, one entry per SET assignment.
  value::Row updates;
};

struct DeleteNode {
  std::string table_name;
  // Always set; true for every row when the statement has no WHERE.
  Predicate predicate;
};

using PlanNode = std::variant<SelectNode, InsertNode, UpdateNode, DeleteNode>;

// The kinds of PlanNode, numbered like its alternatives.
enum class NodeType : std::int64_t { kSelect = 0, kInsert = 1, kUpdate = 2, kDelete = 3 };

inline NodeType TypeOf(const PlanNode& node) { return static_cast<NodeType>(node.index()); }

// The node record's name: "SelectNode", "InsertNode", "UpdateNode" or "DeleteNode".
std::string_view NodeKindName(const PlanNode& node);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PLAN_H_
