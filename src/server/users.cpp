/*
 * Turns the text of a users file into a lookup table and gives up at the first bad line, so no
 * partly read table is returned. LoadUsersFile hands the file's text to ParseUsers, which cuts it
 * into lines, has ParseLine check each and adds the users one by one. Each layer puts its own
 * prefix before a failure, so the text ends up naming file, line and reason.
 */
#include "server/users.h"

#include <fmt/format.h>

#include <utility>

#include "base/file_io.h"

namespace kelvane::server {

namespace {

constexpr std::size_t kMaxNameBytes = 64;

bool GoodName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
    // unsigned they pass, so UTF-8 names are accepted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == ':') return false;
  }
  return true;
}

Expected<User> ParseLine(std::string_view line) {
  const std::size_t first = line.find(':');
  // Without a first colon the search must be skipped, because npos + 1 wraps to 0. Colons after
  // the second stay in the hash text.
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : line.find(':', first + 1);
  if (second == std::string_view::npos) return Fail("want name:role:hash");
  const std::string_view name = line.substr(0, first);
  const std::string_view role_name = line.substr(first + 1, second - first - 1);
  const std::string_view hash_text = line.substr(second + 1);
  if (!GoodName(name)) return Failf("bad user name '{}'", name);
  const std::optional<Role> role = ParseRole(role_name);
  if (!role) return Failf("unknown role '{}' (want read, write or admin)", role_name);
  auto hash = ParseStoredHash(hash_text);
  if (!hash) return Fail(hash.error());
  return User{std::string(name), *role, *std::move(hash)};
}

}  // namespace

const User* UserTable::Find(std::string_view name) const {
  const auto it = users_.find(name);
  return it == users_.end() ? nullptr : &it->second;
}

Status UserTable::Add(User user) {
  if (users_.contains(user.name)) return Failf("user '{}' appears twice", user.name);
  std::string name = user.name;
  users_.emplace(std::move(name), std::move(user));
  return Ok();
}

Expected<UserTable> ParseUsers(std::string_view text) {
  UserTable table;
  std::size_t number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so errors give the line's place in the
    // file.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // An unterminated last line takes all that is left; end + 1 would wrap to 0 there and the loop
    // would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    auto user = ParseLine(line);
    if (!user) return Fail(std::move(user.error()).Wrap(fmt::format("line {}: ", number)));
    if (Status added = table.Add(*std::move(user)); !added) {
      return Fail(std::move(added.error()).Wrap(fmt::format("line {}: ", number)));
    }
  }
  return table;
}

Expected<UserTable> LoadUsersFile(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return Fail(std::move(text.error()).Wrap("users file: "));
  auto table = ParseUsers(*text);
  if (!table) return Fail(std::move(table.error()).Wrap(fmt::format("users file {}: ", path)));
  return table;
}

}  // namespace kelvane::server
