// Roles of the users a server checks, and the role each kind of statement needs.
//
// The roles are ordered: read (USE, SELECT, listing), write (read, and INSERT, UPDATE, DELETE and
// the table statements), admin (everything, the database statements included). RequiredRole
// decides for every kind of statement the parser makes; a new kind does not compile until it
// has been given its role there.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_SERVER_ROLE_H_
#define KELVANE_SERVER_ROLE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "sql/ast.h"

namespace kelvane::server {

enum class Role : std::uint8_t { kRead, kWrite, kAdmin };

// "read", "write" or "admin".
std::string_view RoleName(Role role);

// The role named `name` (exactly as RoleName spells it), or nullopt.
std::optional<Role> ParseRole(std::string_view name);

// Whether a user of role `has` may run what needs `needs`.
inline bool Allows(Role has, Role needs) { return has >= needs; }

struct StatementNeed {
  Role role;
  // The statement as messages name it: "SELECT", "INSERT", "CREATE DATABASE", ...
  std::string_view name;
};

// What running `statement` needs.
StatementNeed RequiredRole(const sql::Statement& statement);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_ROLE_H_
