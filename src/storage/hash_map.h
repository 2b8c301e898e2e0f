// The hash map of hot paths (indexes, join maps): open addressing, several times faster and
// smaller than std::unordered_map.

#ifndef KELVANE_STORAGE_HASH_MAP_H_
#define KELVANE_STORAGE_HASH_MAP_H_

#include <absl/container/flat_hash_map.h>

namespace kelvane::storage {

template <typename Key, typename Mapped>
using HashMap = absl::flat_hash_map<Key, Mapped>;

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_HASH_MAP_H_
