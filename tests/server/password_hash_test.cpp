#include "server/password_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvane::server {
namespace {

// The cheapest cost the format takes, so that the tests stay quick.
constexpr std::uint32_t kCheap = kMinIterations;

TEST(PasswordHashTest, TheRightPasswordMatchesAndNoOtherDoes) {
  const auto text = HashPassword("correct horse", kCheap);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  const auto stored = ParseStoredHash(*text);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_TRUE(VerifyPassword("correct horse", *stored));
  for (const std::string_view wrong : {"correct hors", "correct horse ", "Correct horse", ""}) {
    EXPECT_FALSE(VerifyPassword(wrong, *stored)) << wrong;
  }
}

TEST(PasswordHashTest, TheFormRecordsSchemeCostSaltAndHash) {
  const auto text = HashPassword("pw");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("pbkdf2-sha256$100000$")) << *text;
  EXPECT_EQ(text->find(':'), std::string::npos);
  const auto stored = ParseStoredHash(*text);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(stored->iterations, kDefaultIterations);
  EXPECT_EQ(stored->salt.size(), 16u);
  EXPECT_EQ(stored->hash.size(), 32u);
  // A fresh salt each time: the same password never hashes the same twice.
  EXPECT_NE(HashPassword("pw", kCheap).value(), HashPassword("pw", kCheap).value());
}

TEST(PasswordHashTest, HashesMadeElsewhereVerify) {
  // PBKDF2-HMAC-SHA256 of "password" with the salt "saltsaltsaltsalt" and 4096 rounds, as
  // Python's hashlib.pbkdf2_hmac computes it.
  const auto stored = ParseStoredHash(
      "pbkdf2-sha256$4096$c2FsdHNhbHRzYWx0c2FsdA==$FuNbErQfRlymTQaVeNdQBZd1zK1d861T1rIErLEi0e4=");
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_TRUE(VerifyPassword("password", *stored));
}

TEST(ParseStoredHashTest, RefusesMalformedHashes) {
  const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA==";
  const std::string hash = "xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "unknown hash scheme '' (want pbkdf2-sha256)"},
      {"bcrypt$10$" + salt + "$" + hash, "unknown hash scheme 'bcrypt' (want pbkdf2-sha256)"},
      {"pbkdf2-sha256$1000$" + salt, "want pbkdf2-sha256$<iterations>$<salt>$<hash>"},
      {"pbkdf2-sha256$1000$" + salt + "$" + hash + "$x",
       "want pbkdf2-sha256$<iterations>$<salt>$<hash>"},
      {"pbkdf2-sha256$999$" + salt + "$" + hash,
       "iterations must be a number from 1000 to 10000000"},
      {"pbkdf2-sha256$10000001$" + salt + "$" + hash,
       "iterations must be a number from 1000 to 10000000"},
      {"pbkdf2-sha256$1e4$" + salt + "$" + hash,
       "iterations must be a number from 1000 to 10000000"},
      {"pbkdf2-sha256$$" + salt + "$" + hash, "iterations must be a number from 1000 to 10000000"},
      {"pbkdf2-sha256$1000$c2Fs*HNh$" + hash, "salt is not base64"},
      {"pbkdf2-sha256$1000$c2F=c2Fs$" + hash, "salt is not base64"},
      {"pbkdf2-sha256$1000$" + salt + "$abc", "hash is not base64"},
      {"pbkdf2-sha256$1000$c2FsdA==$" + hash, "salt must be 8 to 64 bytes"},
      {"pbkdf2-sha256$1000$" + salt + "$c2FsdA==", "hash must be 16 to 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto stored = ParseStoredHash(c.text);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kelvane::server
