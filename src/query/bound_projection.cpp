#include "query/bound_projection.h"

#include <string>

namespace kelvane::query {

namespace {

// For each reference, in select-list order, the name built from every reference sharing its
// output name, the last one first.
template <typename BindRef>
std::vector<BoundName> BindList(const Projection& projection, BindRef&& bind_ref) {
  const std::vector<ColumnRef>& refs = projection.columns;
  std::vector<std::string> outputs;
  outputs.reserve(refs.size());
  for (const ColumnRef& ref : refs) outputs.push_back(ref.OutputName());
  std::vector<BoundName> labels(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    for (std::size_t j = refs.size(); j-- > 0;) {
      if (outputs[j] == outputs[i]) bind_ref(refs[j], &labels[i]);
    }
  }
  return labels;
}

}  // namespace

BoundProjection::BoundProjection(const Projection& projection, const storage::Table& table) {
  const TableNames names(table);
  if (projection.select_all) {
    for (const storage::Column& column : table.schema().columns) {
      labels_.push_back(names.Lookup(column.name));
    }
    return;
  }
  labels_ = BindList(projection, [&](const ColumnRef& ref, BoundName* name) {
    if (!ref.table.empty() && ref.table != table.name()) return;
    name->Append(names.Lookup(ref.column));
  });
}

BoundProjection::BoundProjection(const Projection& projection, const storage::Table& left,
                                 const storage::Table& right, const JoinedNames& names) {
  if (projection.select_all) {
    for (const storage::Table* table : {&left, &right}) {
      for (const storage::Column& column : table->schema().columns) {
        labels_.push_back(names.Lookup(table->name() + "." + column.name));
      }
    }
    return;
  }
  labels_ = BindList(projection, [&](const ColumnRef& ref, BoundName* name) {
    name->Append(names.Lookup(ref.JoinedKey()));
    if (ref.table.empty()) name->Append(names.Search(ref.column));
  });
}

}  // namespace kelvane::query
