/*
 * Builds the result label of a select-list entry and the projection that selects every column.
 */
#include "query/projection.h"

namespace kelvane::query {

std::string ColumnRef::OutputName() const { return table.empty() ? column : table + "." + column; }

Projection NewProjection() { return Projection{.columns = {}, .select_all = true}; }

}  // namespace kelvane::query
