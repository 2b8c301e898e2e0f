/*
 * Resolves a select list once into one bound name per label, plus, for SELECT *, one per key
 * beyond the schemas. Filling a row then only reads those names in order, so a label's position in
 * the list is its cell's position in the result. Precedence between duplicate labels, sides and
 * fallbacks is expressed purely by the order in which sources are appended.
 */
#include "query/bound_projection.h"

#include <algorithm>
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
    // If references 0 and 2 share an output name, both labels get reference 2's slots followed by
    // reference 0's, so both show the same value and reference 0 supplies it only where 2 has
    // none.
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
    for (std::size_t slot = 0; slot < table.slot_count(); ++slot) {
      if (!table.is_extra_slot(slot)) continue;
      BoundName name;
      name.Add(SlotRef{0, static_cast<std::uint32_t>(slot), true});
      extras_.emplace_back(table.slot_name(slot), std::move(name));
    }
    return;
  }
  labels_ = BindList(projection, [&](const ColumnRef& ref, BoundName* name) {
    // The name stays without sources from this reference, but its label remains, so the width and
    // the positions of the other cells do not change.
    if (!ref.table.empty() && ref.table != table.name()) return;
    name->Append(names.Lookup(ref.column));
  });
}

BoundProjection::BoundProjection(const Projection& projection, const storage::Table& left,
                                 const storage::Table& right, const JoinedNames& names) {
  if (projection.select_all) {
    std::vector<std::string> labels;
    for (const storage::Table* table : {&left, &right}) {
      for (const storage::Column& column : table->schema().columns) {
        labels.push_back(table->name() + "." + column.name);
        // When both sides give this key, the lookup returns the slots of both, including one
        // beyond a schema, which is why such keys can be left out of the extras below.
        labels_.push_back(names.Lookup(labels.back()));
      }
    }
    // A key beyond a schema that equals no label comes with the row; where both sides give the
    // same key, the right side's value takes precedence, as for labels.
    const storage::Table* sides[2] = {&left, &right};
    names.ForEachSlot([&](std::string_view key, SlotRef ref) {
      if (!sides[ref.side]->is_extra_slot(ref.slot)) return;
      if (std::find(labels.begin(), labels.end(), key) != labels.end()) return;
      // Equal keys arrive one after another, so comparing with the last entry is enough to drop
      // repeats; the entry already covers both sides through Lookup.
      if (!extras_.empty() && extras_.back().first == key) return;
      extras_.emplace_back(std::string(key), names.Lookup(key));
    });
    return;
  }
  labels_ = BindList(projection, [&](const ColumnRef& ref, BoundName* name) {
    // The exact key is appended first and the suffix matches after it, so the fallback is decided
    // per row: it supplies the value wherever the exact key holds none.
    name->Append(names.Lookup(ref.OutputName()));
    if (ref.table.empty()) name->Append(names.Search(ref.column));
  });
}

// Must follow AddRow for the same row, since the extras go to the last one. A stored null is kept
// as an extra, while an absent key is left out.
void BoundProjection::AppendExtras(const RowRef& row, ResultRows* rows) const {
  value::Row extras;
  for (const auto& [key, name] : extras_) {
    if (const value::Cell* cell = name.Read(row)) extras.Append(key, cell->ToValue());
  }
  if (!extras.empty()) rows->SetExtras(std::move(extras));
}

}  // namespace kelvane::query
