#include "server/users.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace kelvane::server {
namespace {

const std::string kHash =
    "pbkdf2-sha256$1000$c2FsdHNhbHRzYWx0c2FsdA==$"
    "FuNbErQfRlymTQaVeNdQBZd1zK1d861T1rIErLEi0e4=";

TEST(ParseUsersTest, ReadsEveryUserWithRoleAndHash) {
  const auto users = ParseUsers(
      "# who may sign in\n"
      "ann:read:" +
      kHash +
      "\n"
      "\n"
      "bob:write:" +
      kHash +
      "\r\n"
      "root@host.example:admin:" +
      kHash);
  ASSERT_TRUE(users.has_value()) << users.error().message();
  EXPECT_EQ(users->size(), 3u);
  const struct {
    std::string name;
    Role role;
  } expected[] = {{"ann", Role::kRead}, {"bob", Role::kWrite}, {"root@host.example", Role::kAdmin}};
  for (const auto& e : expected) {
    const User* user = users->Find(e.name);
    ASSERT_NE(user, nullptr) << e.name;
    EXPECT_EQ(user->name, e.name);
    EXPECT_EQ(user->role, e.role);
    EXPECT_EQ(user->hash.iterations, 1000u);
  }
  // Names match exactly.
  EXPECT_EQ(users->Find("Ann"), nullptr);
  EXPECT_EQ(users->Find("an"), nullptr);
  EXPECT_TRUE(ParseUsers("").has_value());
}

TEST(ParseUsersTest, NamesTheLineAndTheFault) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"ann", "line 1: want name:role:hash"},
      {"ann:read", "line 1: want name:role:hash"},
      {"\n\nann:owner:" + kHash, "line 3: unknown role 'owner' (want read, write or admin)"},
      {":read:" + kHash, "line 1: bad user name ''"},
      {"a n:read:" + kHash, "line 1: bad user name 'a n'"},
      {"a\tn:read:" + kHash, "line 1: bad user name 'a\tn'"},
      {std::string(65, 'x') + ":read:" + kHash,
       "line 1: bad user name '" + std::string(65, 'x') + "'"},
      {"ann:read:plain", "line 1: unknown hash scheme 'plain' (want pbkdf2-sha256)"},
      {"ann:read:" + kHash + "\nann:admin:" + kHash, "line 2: user 'ann' appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto users = ParseUsers(c.text);
    ASSERT_FALSE(users.has_value());
    EXPECT_EQ(users.error().message(), c.error);
  }
}

TEST(LoadUsersFileTest, NamesTheFile) {
  const testing::TempDir dir;
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(LoadUsersFile(missing).error().message(),
            "users file: open " + missing + ": no such file or directory");
  testing::WriteFileOrDie(dir / "users", "ann:reader:" + kHash + "\n");
  const std::string path = (dir / "users").string();
  EXPECT_EQ(LoadUsersFile(path).error().message(),
            "users file " + path + ": line 1: unknown role 'reader' (want read, write or admin)");
  testing::WriteFileOrDie(dir / "users", "ann:read:" + kHash + "\n");
  const auto users = LoadUsersFile(path);
  ASSERT_TRUE(users.has_value()) << users.error().message();
  EXPECT_EQ(users->size(), 1u);
}

}  // namespace
}  // namespace kelvane::server
