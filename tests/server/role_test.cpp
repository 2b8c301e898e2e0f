#include "server/role.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sql/parse_text.h"

namespace kelvane::server {
namespace {

TEST(RequiredRoleTest, EveryKindOfStatementNeedsItsRole) {
  const struct {
    std::string sql;
    Role role;
    std::string name;
  } cases[] = {
      {"USE main", Role::kRead, "USE"},
      {"SELECT * FROM users", Role::kRead, "SELECT"},
      {"SELECT a.id FROM a INNER JOIN b ON a.id = b.id WHERE a.x > 1", Role::kRead, "SELECT"},
      {"INSERT INTO users (id) VALUES (1)", Role::kWrite, "INSERT"},
      {"UPDATE users SET age = 1 WHERE id = 2", Role::kWrite, "UPDATE"},
      {"DELETE FROM users", Role::kWrite, "DELETE"},
      {"CREATE DATABASE shop", Role::kAdmin, "CREATE DATABASE"},
      {"DROP DATABASE shop", Role::kAdmin, "DROP DATABASE"},
      {"ALTER DATABASE shop RENAME TO store", Role::kAdmin, "ALTER DATABASE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto statement = sql::ParseText(c.sql);
    ASSERT_TRUE(statement.has_value()) << statement.error().message();
    const StatementNeed need = RequiredRole(*statement);
    EXPECT_EQ(need.role, c.role);
    EXPECT_EQ(need.name, c.name);
  }
}

TEST(RoleTest, EachRoleAllowsItselfAndTheRolesBelow) {
  const Role roles[] = {Role::kRead, Role::kWrite, Role::kAdmin};
  for (int has = 0; has < 3; ++has) {
    for (int needs = 0; needs < 3; ++needs) {
      EXPECT_EQ(Allows(roles[has], roles[needs]), has >= needs) << has << " " << needs;
    }
  }
}

TEST(RoleTest, NamesReadBack) {
  for (const Role role : {Role::kRead, Role::kWrite, Role::kAdmin}) {
    EXPECT_EQ(ParseRole(RoleName(role)), role);
  }
  EXPECT_EQ(RoleName(Role::kRead), "read");
  EXPECT_EQ(RoleName(Role::kWrite), "write");
  EXPECT_EQ(RoleName(Role::kAdmin), "admin");
  for (const std::string_view other : {"", "Read", "ADMIN", "owner", "read "}) {
    EXPECT_FALSE(ParseRole(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace kelvane::server
