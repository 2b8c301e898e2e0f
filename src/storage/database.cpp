#include "storage/database.h"

#include "storage/durability.h"

namespace kelvane::storage {

Database::Database() = default;

// The durability's threads read the tables: they stop first (members go in reverse order).
Database::~Database() = default;

}  // namespace kelvane::storage
