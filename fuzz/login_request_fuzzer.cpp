// Fuzz target: a connection's first request, login or statement, on any text.
//
// Checks that the login reader agrees with the rest of the system: a statement request reads as
// the statement reader reads it; a login's password is the text the general JSON reader finds
// under the one member named password; and what the client would send for a login reads back as
// the same user and password.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/record_reader.h"
#include "wire/request.h"

namespace {

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const kelvane::DecodedCharacter character = kelvane::DecodeCharacter(text.substr(i));
    if (character.code_point == kelvane::kInvalidCharacter) return false;
    i += character.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = wire::DecodeFirstRequest(text);
  if (!decoded) return 0;
  if (const auto* statement = std::get_if<wire::StatementRequest>(&*decoded)) {
    const auto again = wire::DecodeRequest(text);
    if (!again || again->query != statement->query) __builtin_trap();
    return 0;
  }
  const auto& login = std::get<wire::LoginRequest>(*decoded);

  // The general reader keeps every spelling of a key apart; where only one folds to "password",
  // both readers must find the same text under it.
  const auto value = json::ParseValue(text);
  if (!value || !value->is_object()) __builtin_trap();  // a login is always a well-formed object
  const value::Value* password = nullptr;
  int spellings = 0;
  for (const auto& [key, member] : value->AsObject()) {
    if (json::EqualFold(key, "password")) {
      ++spellings;
      password = &member;
    }
  }
  if (spellings == 0) __builtin_trap();
  if (spellings == 1) {
    if (!password->is_string() || password->AsString() != login.password.view()) __builtin_trap();
  }

  if (IsUtf8(login.user) && IsUtf8(login.password.view())) {
    const wire::Secret line = wire::EncodeLogin(login.user, login.password.view());
    auto back = wire::DecodeFirstRequest(line.view());
    if (!back) __builtin_trap();
    const auto* again = std::get_if<wire::LoginRequest>(&*back);
    if (again == nullptr || again->user != login.user ||
        again->password.view() != login.password.view()) {
      __builtin_trap();
    }
  }
  return 0;
}
