#include "base/error.h"

#include <cctype>
#include <cstring>

namespace kelvane {

std::string SystemErrorText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not point into the buffer.
  std::string text = strerror_r(error_number, buffer, sizeof(buffer));
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error SystemError(std::string_view operation, std::string_view path, int error_number) {
  return Error(fmt::format("{} {}: {}", operation, path, SystemErrorText(error_number)));
}

}  // namespace kelvane
