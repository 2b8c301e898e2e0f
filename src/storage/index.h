// Index: a hash index over one column of a table, from value to the ascending positions of the
// rows holding it. Keys are equal when of the same kind and value (the integer 5 and the float
// 5.0 are different keys). Guarded by the owning table's lock.

#ifndef KELVANE_STORAGE_INDEX_H_
#define KELVANE_STORAGE_INDEX_H_

#include <cstddef>
#include <string>

#include <absl/container/inlined_vector.h>

#include "storage/hash_map.h"
#include "value/value.h"

namespace kelvane::storage {

// Row positions in ascending order. Unique indexes hold one position per key, kept inline.
using Positions = absl::InlinedVector<std::size_t, 1>;

// Value -> positions; also the shape of the join engine's temporary maps.
using PositionMap = HashMap<value::Value, Positions>;

struct Index {
  std::string column;
  PositionMap data;
  bool unique = true;  // a second row with an existing value is refused
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_INDEX_H_
