/*
 * Checks Authenticator without a server: logins, the hold on addresses that fail, and reloads.
 * Each test writes a users file into a temporary directory, loads it and keeps questioning the
 * same object, so later checks see the effect of earlier failures and reloads. Check takes the
 * caller's address along with the login, and Admit returns the time from which that address may
 * try.
 */
#include "server/authenticator.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace kelvane::server {
namespace {

// A users-file line for `name` with `role` and `password`, at the cheapest cost.
std::string UserLine(const std::string& name, const std::string& role,
                     const std::string& password) {
  return name + ":" + role + ":" + HashPassword(password, kMinIterations).value() + "\n";
}

class AuthenticatorTest : public ::testing::Test {
 protected:
  void Write(const std::string& content) { testing::WriteFileOrDie(path_, content); }

  // Null when the file does not load, which callers assert on before use. The error is read only
  // if the expectation failed, as gtest evaluates the streamed text just then.
  std::unique_ptr<Authenticator> Load() {
    auto loaded = Authenticator::Load(path_.string());
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
    return loaded ? *std::move(loaded) : nullptr;
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "users";
};

TEST_F(AuthenticatorTest, AWrongPasswordAndAnUnknownUserFailAlike) {
  Write(UserLine("ann", "write", "ann's secret"));
  auto users = Load();
  ASSERT_NE(users, nullptr);
  const auto right = users->Check("ann", "ann's secret", "10.0.0.1");
  ASSERT_TRUE(right.has_value()) << right.error().message();
  EXPECT_EQ(*right, Role::kWrite);

  const auto wrong = users->Check("ann", "guess", "10.0.0.1");
  // A real password under an unknown name: a message of its own here would tell a caller which
  // names exist.
  const auto unknown = users->Check("nobody", "ann's secret", "10.0.0.1");
  ASSERT_FALSE(wrong.has_value());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(wrong.error().message(), "login failed: wrong user name or password");
  EXPECT_EQ(unknown.error().message(), wrong.error().message());
}

TEST_F(AuthenticatorTest, FailuresSlowTheAddressDownAndASuccessClearsThem) {
  Write(UserLine("ann", "read", "pw"));
  auto users = Load();
  ASSERT_NE(users, nullptr);
  // Each turn is taken before the clock is read again to compare.
  const auto Immediate = [&](const std::string& address) {
    const auto turn = users->Admit(address);
    return turn <= LoginThrottle::Clock::now();
  };
  // Taken before the failures, so the hold, which starts later, cannot end before this time plus
  // the pause for two failures.
  const auto before = LoginThrottle::Clock::now();
  EXPECT_TRUE(Immediate("10.0.0.1"));
  ASSERT_FALSE(users->Check("ann", "nope", "10.0.0.1").has_value());
  // Failures count by address and not by user: one for ann and one for an unknown name make two.
  ASSERT_FALSE(users->Check("ghost", "nope", "10.0.0.1").has_value());
  // Two failures: the next attempt from that address is held back half a second at least.
  EXPECT_GE(users->Admit("10.0.0.1"), before + LoginThrottle::PauseAfter(2));
  EXPECT_TRUE(Immediate("10.0.0.2"));

  ASSERT_TRUE(users->Check("ann", "pw", "10.0.0.1").has_value());
  EXPECT_TRUE(Immediate("10.0.0.1"));
}

TEST_F(AuthenticatorTest, AReloadServesTheNewFileOrKeepsTheOldOne) {
  Write(UserLine("ann", "read", "pw"));
  auto users = Load();
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->RoleOf("ann"), Role::kRead);
  EXPECT_FALSE(users->RoleOf("bob").has_value());

  Write(UserLine("ann", "admin", "pw") + UserLine("bob", "write", "bob pw"));
  const auto count = users->Reload();
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(users->RoleOf("ann"), Role::kAdmin);
  EXPECT_EQ(users->Check("bob", "bob pw", "10.0.0.1"), Role::kWrite);

  // A file that does not read leaves the users as they were.
  Write("bob:write\n");
  // The line has two fields where three are needed. It names only bob, so the size of 2 checked
  // below shows that ann was kept as well.
  const auto failed = users->Reload();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "users file " + path_.string() + ": line 1: want name:role:hash");
  EXPECT_EQ(users->size(), 2u);
  EXPECT_EQ(users->RoleOf("bob"), Role::kWrite);

  // Removed users are gone.
  Write(UserLine("ann", "admin", "pw"));
  ASSERT_TRUE(users->Reload().has_value());
  EXPECT_FALSE(users->RoleOf("bob").has_value());
  EXPECT_FALSE(users->Check("bob", "bob pw", "10.0.0.1").has_value());
}

}  // namespace
}  // namespace kelvane::server
