/*
 * Checks logins against a table of users that can be replaced while checks are running. Each
 * reader takes its own shared pointer to the current table through Users, so the mutex guards only
 * the pointer and is never held during a hash. Check passes through a semaphore that limits
 * concurrent hashing, then reports the outcome to the throttle. Admit is a separate call, which
 * Check does not make itself.
 */
#include "server/authenticator.h"

#include <openssl/rand.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace kelvane::server {

namespace {

StoredHash StandIn() {
  StoredHash stand_in;
  stand_in.salt.resize(16);
  stand_in.hash.resize(32);
  // The bytes matter little (nobody knows the password behind them); random ones make sure
  // that no password can match.
  RAND_bytes(stand_in.salt.data(), static_cast<int>(stand_in.salt.size()));
  RAND_bytes(stand_in.hash.data(), static_cast<int>(stand_in.hash.size()));
  return stand_in;
}

// hardware_concurrency may return 0 when the count is unknown; a semaphore with no slots would
// block every login for good.
std::ptrdiff_t HashingSlots() {
  return std::max<std::ptrdiff_t>(1,
                                  static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency()));
}

// Holds one slot of a semaphore for its lifetime.
class SlotGuard {
 public:
  explicit SlotGuard(std::counting_semaphore<>& slots) : slots_(slots) { slots_.acquire(); }
  ~SlotGuard() { slots_.release(); }
  // A copy would release a slot it never acquired and so raise the limit.
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  std::counting_semaphore<>& slots_;
};

}  // namespace

Expected<std::unique_ptr<Authenticator>> Authenticator::Load(std::string path) {
  auto users = LoadUsersFile(path);
  if (!users) return Fail(users.error());
  return std::make_unique<Authenticator>(Passkey{}, *std::move(users), std::move(path));
}

std::unique_ptr<Authenticator> Authenticator::Over(UserTable users, std::string path) {
  return std::make_unique<Authenticator>(Passkey{}, std::move(users), std::move(path));
}

Authenticator::Authenticator(Passkey, UserTable users, std::string path)
    : path_(std::move(path)),
      stand_in_(StandIn()),
      hashing_(HashingSlots()),
      users_(std::make_shared<const UserTable>(std::move(users))) {}

Expected<std::size_t> Authenticator::Reload() {
  auto users = LoadUsersFile(path_);
  if (!users) return Fail(users.error());
  const std::size_t count = users->size();
  auto table = std::make_shared<const UserTable>(*std::move(users));
  // The new table is read and built before the lock is taken, so readers wait only for the pointer
  // swap, and a failed load has returned with users_ untouched.
  MutexLock lock(mutex_);
  users_ = std::move(table);
  return count;
}

LoginThrottle::Clock::time_point Authenticator::Admit(std::string_view address) {
  return throttle_.Admit(address, LoginThrottle::Clock::now());
}

Expected<Role> Authenticator::Check(std::string_view user, std::string_view password,
                                    std::string_view address) {
  // The table is kept alive for the check even if a reload replaces it meanwhile.
  const std::shared_ptr<const UserTable> users = Users();
  // `found` points into the table, so it may be used only while `users` is held.
  const User* found = users->Find(user);
  bool matches;
  {
    // The inner scope gives the slot back as soon as the hash is done, before the throttle is
    // updated.
    const SlotGuard slot(hashing_);
    matches = VerifyPassword(password, found != nullptr ? found->hash : stand_in_);
  }
  if (found == nullptr || !matches) {
    throttle_.Failed(address, LoginThrottle::Clock::now());
    return Fail(std::string(kLoginFailed));
  }
  throttle_.Succeeded(address);
  return found->role;
}

std::optional<Role> Authenticator::RoleOf(std::string_view user) const {
  const std::shared_ptr<const UserTable> users = Users();
  const User* found = users->Find(user);
  if (found == nullptr) return std::nullopt;
  // The role is copied out before the table reference is dropped.
  return found->role;
}

std::size_t Authenticator::size() const { return Users()->size(); }

std::shared_ptr<const UserTable> Authenticator::Users() const {
  MutexLock lock(mutex_);
  return users_;
}

}  // namespace kelvane::server
