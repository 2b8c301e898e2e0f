// Errors as values.
//
// Every fallible operation returns Expected<T> (or Status when it has no result). An Error
// carries the text the user eventually reads and, where one exists, a structured record such
// as a constraint violation, so that callers can inspect what went wrong without parsing text.
// Each layer that passes an error on may prefix it with the name of its own stage (Wrap); the
// record travels unchanged.
//
// Error is a plain value type: copyable, movable, safe to share between threads once built.

#ifndef KELVANE_BASE_ERROR_H_
#define KELVANE_BASE_ERROR_H_

#include <any>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kelvane {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose text is `message` and which carries `detail`, retrievable with Detail<T>().
  template <typename T>
  Error(std::string message, T detail) : message_(std::move(message)), detail_(std::move(detail)) {}

  // The full text, outermost stage first.
  const std::string& message() const { return message_; }

  // Returns this error with `prefix` put in front of its text; the detail record is kept.
  Error Wrap(std::string_view prefix) const& {
    Error wrapped = *this;
    wrapped.message_.insert(0, prefix);
    return wrapped;
  }
  Error Wrap(std::string_view prefix) && {
    message_.insert(0, prefix);
    return std::move(*this);
  }

  // The structured record of type T, or nullptr when the error carries none of that type.
  // The pointer lives as long as this Error.
  template <typename T>
  const T* Detail() const {
    return std::any_cast<T>(&detail_);
  }

 private:
  std::string message_;
  std::any detail_;
};

// A result or the error in its place. A result that is neither read nor explicitly cast to void
// is a compile error (the build turns -Wunused-result into an error): a failure nobody looked at
// would otherwise pass silently.
template <typename T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Expected(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

using Status = Expected<void>;

// The success value of a Status.
inline Status Ok() { return {}; }

// A failure with the given text, for `return Fail(...)` from functions returning Expected<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// A failure whose text is formatted with fmt.
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(fmt::format(format, std::forward<Args>(args)...));
}

// A platform failure in the conventional form "<operation> <path>: <reason>", the reason being
// the lower-case text of the system error number, for example
// "open databases/x/meta.json: no such file or directory".
Error SystemError(std::string_view operation, std::string_view path, int error_number);

// The lower-case text of a system error number ("no such file or directory").
std::string SystemErrorText(int error_number);

}  // namespace kelvane

template <>
struct fmt::formatter<kelvane::Error> : fmt::formatter<std::string_view> {
  auto format(const kelvane::Error& error, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};

#endif  // KELVANE_BASE_ERROR_H_
