// Password hashes for the users file: PBKDF2-HMAC-SHA256 from OpenSSL, salted and deliberately
// slow, in a text form that records the algorithm and its parameters:
//
//   pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
//
// The default cost (kDefaultIterations) takes some tens of milliseconds on one core: cheap for a
// login, expensive for guessing. The form never holds ':' so that it fits a users-file line.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_SERVER_PASSWORD_HASH_H_
#define KELVANE_SERVER_PASSWORD_HASH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvane::server {

inline constexpr std::string_view kPasswordHashScheme = "pbkdf2-sha256";
inline constexpr std::uint32_t kDefaultIterations = 100'000;
// Costs outside these bounds are refused when a hash is read: too cheap to protect anything, or
// so dear that one login would stall the server.
inline constexpr std::uint32_t kMinIterations = 1'000;
inline constexpr std::uint32_t kMaxIterations = 10'000'000;

// A hash as the users file stores it, decoded.
struct StoredHash {
  std::uint32_t iterations = kDefaultIterations;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

// The hash of `password` with a fresh random salt of 16 bytes, in the text form above. Fails
// only when the system cannot give random bytes or OpenSSL fails.
Expected<std::string> HashPassword(std::string_view password,
                                   std::uint32_t iterations = kDefaultIterations);

// Decodes the text form. Fails with a reason: "unknown hash scheme 'x' (want pbkdf2-sha256)",
// "want pbkdf2-sha256$<iterations>$<salt>$<hash>", "iterations must be a number from 1000 to
// 10000000", "salt is not base64", "hash is not base64", "salt must be 8 to 64 bytes", "hash
// must be 16 to 64 bytes".
Expected<StoredHash> ParseStoredHash(std::string_view text);

// Whether `password` hashes to `stored`, compared in constant time. Always does the full work
// of the stored cost, whatever the password.
bool VerifyPassword(std::string_view password, const StoredHash& stored);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_PASSWORD_HASH_H_
