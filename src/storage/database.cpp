#include "storage/database.h"

#include "storage/durability.h"

namespace kelvane::storage {

Database::Database() = default;

std::uint64_t Database::NextCatalogVersion() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The durability's threads read the tables: they stop first (members go in reverse order).
Database::~Database() = default;

}  // namespace kelvane::storage
