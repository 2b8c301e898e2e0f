// The users file: who may sign in to the server, with which role and password.
//
// One user a line, "name:role:hash", where role is read, write or admin and hash is the text
// form of password_hash.h (what `kelvane -hash-password` prints). Blank lines and lines starting
// with '#' are skipped; a line may end in "\r\n". A name is 1 to 64 bytes without ':', white
// space or control characters, and appears once.
//
// A UserTable is immutable once read; share it freely between threads.

#ifndef KELVANE_SERVER_USERS_H_
#define KELVANE_SERVER_USERS_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/password_hash.h"
#include "server/role.h"

namespace kelvane::server {

struct User {
  std::string name;
  Role role = Role::kRead;
  StoredHash hash;
};

class UserTable {
 public:
  // The user named `name` exactly, or null. The pointer lives as long as the table.
  const User* Find(std::string_view name) const;
  std::size_t size() const { return users_.size(); }

  // Adds `user`; fails with "user '<name>' appears twice".
  Status Add(User user);

 private:
  std::map<std::string, User, std::less<>> users_;
};

// Reads the users of `text`. Fails with "line <n>: <reason>", the reason being one of "want
// name:role:hash", "bad user name '<name>'", "unknown role '<role>' (want read, write or
// admin)", a hash reason from ParseStoredHash, or "user '<name>' appears twice".
Expected<UserTable> ParseUsers(std::string_view text);

// Reads the users file at `path`. Fails with "users file <path>: <reason>", or the read's failure
// ("users file: open <path>: no such file or directory").
Expected<UserTable> LoadUsersFile(const std::string& path);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_USERS_H_
