// Authenticator: the logins of a server started with -users.
//
// It holds the users read from the users file (read again on Reload, as SIGHUP asks), checks a
// login against them, and keeps the login throttle. A check costs the same slow hash whether or
// not the user exists, and fails with one text for an unknown user and a wrong password, so that
// neither the answer nor its time tells which names exist. At most as many hashes run at once as
// the machine has cores: a flood of logins queues instead of starving the statements.
//
// Thread-safe (internal synchronization): connection threads check logins and look up roles
// while the accept loop reloads.

#ifndef KELVANE_SERVER_AUTHENTICATOR_H_
#define KELVANE_SERVER_AUTHENTICATOR_H_

#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "server/login_throttle.h"
#include "server/role.h"
#include "server/users.h"

namespace kelvane::server {

// The one answer to a login that fails.
inline constexpr std::string_view kLoginFailed = "login failed: wrong user name or password";

class Authenticator {
  struct Passkey {};

 public:
  // Reads the users file at `path`; fails as LoadUsersFile does.
  static Expected<std::unique_ptr<Authenticator>> Load(std::string path);
  // Over users already read (tests); Reload reads `path`.
  static std::unique_ptr<Authenticator> Over(UserTable users, std::string path);

  Authenticator(Passkey, UserTable users, std::string path);

  // Reads the users file again and, when it reads well, serves its users from now on; returns
  // their number. On failure the users served so far stay, and the failure is returned.
  Expected<std::size_t> Reload() ABSL_LOCKS_EXCLUDED(mutex_);

  // When an attempt from the client address `address` (without the port) may be checked; see
  // LoginThrottle::Admit.
  LoginThrottle::Clock::time_point Admit(std::string_view address);

  // The role of `user` when `password` is theirs; otherwise fails with kLoginFailed and counts a
  // failure for `address`. Takes the time of one slow hash in either case.
  Expected<Role> Check(std::string_view user, std::string_view password, std::string_view address);

  // The role of `user` in the users served now, or nullopt when there is no such user (any
  // more).
  std::optional<Role> RoleOf(std::string_view user) const;

  const std::string& path() const { return path_; }
  std::size_t size() const;

 private:
  std::shared_ptr<const UserTable> Users() const ABSL_LOCKS_EXCLUDED(mutex_);

  const std::string path_;
  // Stands in for a user that does not exist, so that such a login does the same work.
  const StoredHash stand_in_;
  LoginThrottle throttle_;
  std::counting_semaphore<> hashing_;

  mutable Mutex mutex_;
  std::shared_ptr<const UserTable> users_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_AUTHENTICATOR_H_
