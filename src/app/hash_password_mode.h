// -hash-password: reads a password and prints its hash, the third part of a users-file line
// ("name:role:<hash>").
//
// Not thread-safe: runs on the main thread instead of a front end.

#ifndef KELVANE_APP_HASH_PASSWORD_MODE_H_
#define KELVANE_APP_HASH_PASSWORD_MODE_H_

#include <cstdio>

namespace kelvane::app {

// Reads the password from `input_fd`: its first line, or on a terminal what is typed (without
// echo) after "Password: ", and once more after "Again: ". Prints the hash and a line feed to
// `out` and returns 0; on failure prints "Error: <reason>" to `err` and returns 1.
int RunHashPassword(int input_fd, std::FILE* out, std::FILE* err);

}  // namespace kelvane::app

#endif  // KELVANE_APP_HASH_PASSWORD_MODE_H_
