#include "server/role.h"

#include <variant>

namespace kelvane::server {

namespace {

// One overload per statement kind and no catch-all: std::visit refuses to compile while a kind
// of sql::Statement has no overload here, so a new statement cannot slip through unchecked.
struct NeedOf {
  StatementNeed operator()(const sql::SelectStatement&) const { return {Role::kRead, "SELECT"}; }
  StatementNeed operator()(const sql::UseDatabaseStatement&) const { return {Role::kRead, "USE"}; }
  StatementNeed operator()(const sql::InsertStatement&) const { return {Role::kWrite, "INSERT"}; }
  StatementNeed operator()(const sql::UpdateStatement&) const { return {Role::kWrite, "UPDATE"}; }
  StatementNeed operator()(const sql::DeleteStatement&) const { return {Role::kWrite, "DELETE"}; }
  StatementNeed operator()(const sql::CreateDatabaseStatement&) const {
    return {Role::kAdmin, "CREATE DATABASE"};
  }
  StatementNeed operator()(const sql::DropDatabaseStatement&) const {
    return {Role::kAdmin, "DROP DATABASE"};
  }
  StatementNeed operator()(const sql::AlterDatabaseStatement&) const {
    return {Role::kAdmin, "ALTER DATABASE"};
  }
  // Table statements change what the database holds, as writes do.
  StatementNeed operator()(const sql::CreateTableStatement&) const {
    return {Role::kWrite, "CREATE TABLE"};
  }
  StatementNeed operator()(const sql::DropTableStatement&) const {
    return {Role::kWrite, "DROP TABLE"};
  }
  StatementNeed operator()(const sql::AlterTableStatement&) const {
    return {Role::kWrite, "ALTER TABLE"};
  }
  StatementNeed operator()(const sql::CreateIndexStatement&) const {
    return {Role::kWrite, "CREATE INDEX"};
  }
  StatementNeed operator()(const sql::DropIndexStatement&) const {
    return {Role::kWrite, "DROP INDEX"};
  }
  // Listing and describing read only.
  StatementNeed operator()(const sql::ShowStatement&) const { return {Role::kRead, "SHOW"}; }
  StatementNeed operator()(const sql::DescribeStatement&) const {
    return {Role::kRead, "DESCRIBE"};
  }
};

}  // namespace

std::string_view RoleName(Role role) {
  switch (role) {
    case Role::kRead:
      return "read";
    case Role::kWrite:
      return "write";
    case Role::kAdmin:
      return "admin";
  }
  return "read";
}

std::optional<Role> ParseRole(std::string_view name) {
  for (const Role role : {Role::kRead, Role::kWrite, Role::kAdmin}) {
    if (RoleName(role) == name) return role;
  }
  return std::nullopt;
}

StatementNeed RequiredRole(const sql::Statement& statement) {
  return std::visit(NeedOf{}, statement);
}

}  // namespace kelvane::server
