/*
 * Turns join kinds and plan nodes into fixed display names; the node names are picked by the
 * variant's alternative number, so their order must follow the order of PlanNode's alternatives.
 */
#include "query/plan.h"

namespace kelvane::query {

std::string_view String(JoinType type) {
  switch (type) {
    case JoinType::kInner:
      return "INNER JOIN";
    case JoinType::kLeft:
      return "LEFT JOIN";
    case JoinType::kRight:
      return "RIGHT JOIN";
    case JoinType::kFull:
      return "FULL OUTER JOIN";
  }
  return "UNKNOWN JOIN";
}

std::string_view NodeKindName(const PlanNode& node) {
  static constexpr std::string_view kNames[] = {"SelectNode", "InsertNode", "UpdateNode",
                                                "DeleteNode"};
  return kNames[node.index()];
}

}  // namespace kelvane::query
