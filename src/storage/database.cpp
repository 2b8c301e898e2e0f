#include "storage/database.h"

#include "storage/durability.h"

namespace kelvane::storage {

Database::Database() = default;

// The durability's threads read the tables: they stop first (members go in reverse order).
Database::~Database() = default;

Database::Database(Database&& other) noexcept
    : name(std::move(other.name)),
      path(std::move(other.path)),
      tables(std::move(other.tables)),
      changes(other.changes),
      durability(std::move(other.durability)) {}

Database& Database::operator=(Database&& other) noexcept {
  name = std::move(other.name);
  path = std::move(other.path);
  tables = std::move(other.tables);
  changes = other.changes;
  durability = std::move(other.durability);
  return *this;
}

}  // namespace kelvane::storage
