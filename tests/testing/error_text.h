// Test support for results that carry errors: one text form of a Status or Expected<T>, so that
// tests compare success and the exact failure message in a single assertion.

#ifndef KELVANE_TESTS_TESTING_ERROR_TEXT_H_
#define KELVANE_TESTS_TESTING_ERROR_TEXT_H_

#include <string>

#include "base/error.h"

namespace kelvane::testing {

// The message of a failed `result`, or "<ok>" when it succeeded. Works for Status as well.
template <typename T>
std::string ErrorText(const Expected<T>& result) {
  return result.has_value() ? "<ok>" : result.error().message();
}

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_ERROR_TEXT_H_
