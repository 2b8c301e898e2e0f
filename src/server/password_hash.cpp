/*
 * Makes, parses and checks salted password hashes in a four-field text form. HashPassword draws a
 * salt, derives the key and encodes both; ParseStoredHash reverses the encoding and bounds every
 * parameter, and VerifyPassword derives again with those parameters and compares. Both directions
 * share Derive, so the same password, salt, cost and output length give the same bytes.
 */
#include "server/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <optional>

namespace kelvane::server {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Base64(const std::vector<unsigned char>& bytes) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte; its return value leaves
  // the NUL out. A 16-byte salt needs a buffer of 25 and yields 24 characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // The alphabet is checked here because EVP_DecodeBlock by itself tolerates white space around
  // the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    // Padding only at the very end.
    const bool padding =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!letter && !padding) return std::nullopt;
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(decoded);
  // For a 16-byte salt, 24 characters decode to 18 bytes, and the two padding signs bring that
  // back to 16.
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with('=')) {
    size -= 1;
  }
  bytes.resize(size);
  return bytes;
}

// The caller sizes `out` beforehand: its size is the key length asked of PBKDF2.
bool Derive(std::string_view password, const std::vector<unsigned char>& salt,
            std::uint32_t iterations, std::vector<unsigned char>* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(out->size()), out->data()) == 1;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    // When no separator is left, `at` is npos and substr takes the whole rest. The result
    // therefore has at least one part, even for empty text, and adjacent separators give empty
    // parts.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

Expected<std::string> HashPassword(std::string_view password, std::uint32_t iterations) {
  StoredHash stored;
  stored.iterations = iterations;
  stored.salt.resize(kSaltBytes);
  if (RAND_bytes(stored.salt.data(), static_cast<int>(stored.salt.size())) != 1) {
    return Fail("hash password: no random bytes for the salt");
  }
  stored.hash.resize(kHashBytes);
  if (!Derive(password, stored.salt, iterations, &stored.hash)) {
    return Fail("hash password: PBKDF2 failed");
  }
  return std::string(kPasswordHashScheme) + "$" + std::to_string(iterations) + "$" +
         Base64(stored.salt) + "$" + Base64(stored.hash);
}

Expected<StoredHash> ParseStoredHash(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '$');
  // Checked before the number of fields, so that a hash of another scheme is reported as such even
  // when its layout differs. Reading parts[0] is fine because Split never returns an empty list.
  if (parts[0] != kPasswordHashScheme) {
    return Failf("unknown hash scheme '{}' (want {})", parts[0], kPasswordHashScheme);
  }
  if (parts.size() != 4) {
    return Failf("want {}$<iterations>$<salt>$<hash>", kPasswordHashScheme);
  }
  StoredHash stored;
  const std::string_view count = parts[1];
  const auto [end, error] =
      std::from_chars(count.data(), count.data() + count.size(), stored.iterations);
  // from_chars stops at the first non-digit without an error, so "5000x" is caught only by
  // comparing `end`. A number too big for 32 bits sets `error`.
  if (count.empty() || error != std::errc() || end != count.data() + count.size() ||
      stored.iterations < kMinIterations || stored.iterations > kMaxIterations) {
    return Failf("iterations must be a number from {} to {}", kMinIterations, kMaxIterations);
  }
  std::optional<std::vector<unsigned char>> salt = FromBase64(parts[2]);
  if (!salt) return Fail("salt is not base64");
  std::optional<std::vector<unsigned char>> hash = FromBase64(parts[3]);
  if (!hash) return Fail("hash is not base64");
  if (salt->size() < 8 || salt->size() > 64) return Fail("salt must be 8 to 64 bytes");
  if (hash->size() < 16 || hash->size() > 64) return Fail("hash must be 16 to 64 bytes");
  stored.salt = *std::move(salt);
  stored.hash = *std::move(hash);
  return stored;
}

bool VerifyPassword(std::string_view password, const StoredHash& stored) {
  // The stored hash decides the length, so hashes of 16 to 64 bytes verify, not just the 32 that
  // HashPassword writes.
  std::vector<unsigned char> derived(stored.hash.size());
  const bool made = Derive(password, stored.salt, stored.iterations, &derived);
  // A failed derivation counts as no match, whatever `derived` then holds.
  const bool same =
      made && CRYPTO_memcmp(derived.data(), stored.hash.data(), stored.hash.size()) == 0;
  // OPENSSL_cleanse is used because a plain overwrite just before the vector is freed could be
  // optimized away.
  OPENSSL_cleanse(derived.data(), derived.size());
  return same;
}

}  // namespace kelvane::server
