// The program's version, as -version prints it.

#ifndef KELVANE_APP_VERSION_H_
#define KELVANE_APP_VERSION_H_

#include <string_view>

namespace kelvane::app {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace kelvane::app

#endif  // KELVANE_APP_VERSION_H_
