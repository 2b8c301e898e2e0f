/*
 * Reads a password, asks for it a second time on a terminal, and prints its hash. Each failure
 * goes through Failed, which writes the reason to `err` and gives the exit status 1.
 */
#include "app/hash_password_mode.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include "client/password_prompt.h"
#include "server/password_hash.h"

namespace kelvane::app {

namespace {

int Failed(std::FILE* err, const Error& error) {
  std::fprintf(err, "Error: %s\n", error.message().c_str());
  return 1;
}

}  // namespace

int RunHashPassword(int input_fd, std::FILE* out, std::FILE* err) {
  auto password = client::ReadPassword(input_fd, "Password: ");
  if (!password) return Failed(err, password.error());
  if (password->empty()) return Failed(err, Error("the password is empty"));
  // Piped input has no typing mistakes to catch and is read once.
  if (::isatty(input_fd) == 1) {
    auto again = client::ReadPassword(input_fd, "Again: ");
    if (!again) return Failed(err, again.error());
    // The sizes must match first, since CRYPTO_memcmp reads password->size() bytes from both
    // buffers.
    if (again->size() != password->size() ||
        CRYPTO_memcmp(again->view().data(), password->view().data(), password->size()) != 0) {
      return Failed(err, Error("the passwords differ"));
    }
  }
  auto hash = server::HashPassword(password->view());
  // Cleared before the result is looked at, so the failure path drops the plain text too.
  password->Clear();
  if (!hash) return Failed(err, hash.error());
  std::fprintf(out, "%s\n", hash->c_str());
  return 0;
}

}  // namespace kelvane::app
