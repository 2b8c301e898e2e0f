// Log records: a message, a level, the call site and ordered key/value attributes.

#ifndef KELVANE_LOG_RECORD_H_
#define KELVANE_LOG_RECORD_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kelvane::log {

// Levels in increasing order of severity.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// The level named `name` ("debug", "info", "warn" or "error", in any letter case), or nullopt.
std::optional<Level> ParseLevel(std::string_view name);

// The value of an attribute: text, an integer, a boolean, or an error (written as its text).
class AttrValue {
 public:
  enum class Kind { kText, kInt, kBool, kError };

  AttrValue(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}
  AttrValue(std::string_view text) : kind_(Kind::kText), text_(text) {}
  AttrValue(const char* text) : kind_(Kind::kText), text_(text) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  AttrValue(T number) : kind_(Kind::kInt), number_(static_cast<std::int64_t>(number)) {}
  AttrValue(bool flag) : kind_(Kind::kBool), flag_(flag) {}
  AttrValue(const kelvane::Error& error) : kind_(Kind::kError), text_(error.message()) {}

  Kind kind() const { return kind_; }
  // The text of a text or error value.
  const std::string& text() const { return text_; }
  std::int64_t number() const { return number_; }
  bool flag() const { return flag_; }

 private:
  Kind kind_;
  std::string text_;
  std::int64_t number_ = 0;
  bool flag_ = false;
};

struct Attr {
  std::string key;
  AttrValue value;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  std::source_location source;
  std::vector<Attr> attrs;
};

}  // namespace kelvane::log

#endif  // KELVANE_LOG_RECORD_H_
