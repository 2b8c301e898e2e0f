#include "storage/row_key.h"

#include "storage/float_to_int.h"

namespace kelvane::storage {

namespace {

using value::Cell;

// Calls f with the key of `v`; most keys are their own cells, so only the floats of the
// auto-increment column need a new one.
template <typename F>
auto WithKey(const Cell& v, bool truncate_floats, F&& f) {
  if (truncate_floats && v.is_float()) return f(Cell::Int(TruncateToInt64(v.AsFloat())));
  return f(v);
}

}  // namespace

Cell RowKeyOf(const Cell& v, bool truncate_floats) {
  return WithKey(v, truncate_floats, [](const Cell& key) { return key; });
}

std::size_t RowKeyHash::operator()(RowId id) const {
  return WithKey((*cells)[id], truncate_floats, [](const Cell& key) { return HashKey(key); });
}

bool RowKeyEqual::operator()(RowId a, RowId b) const {
  if (a == b) return true;
  return WithKey((*cells)[a], truncate_floats, [&](const Cell& key_a) {
    return WithKey((*cells)[b], truncate_floats,
                   [&](const Cell& key_b) { return KeysEqual(key_a, key_b); });
  });
}

bool RowKeyEqual::operator()(RowId a, const Cell& key) const {
  return WithKey((*cells)[a], truncate_floats,
                 [&](const Cell& key_a) { return KeysEqual(key_a, key); });
}

}  // namespace kelvane::storage
